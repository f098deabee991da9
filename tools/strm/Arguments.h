#pragma once

#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseTimeDiff.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Cli {

// The options and operands of one subcommand. Options are "--name VALUE", "--name=VALUE" or flags;
// "--help" is always known. Mistakes throw Error naming the subcommand.
class Arguments {
public:
    struct Option {
        std::string m_strName;   // e.g. "--output"
        std::string m_strAlias;  // e.g. "-o", or empty
        bool m_bTakesValue = false;
    };

    Arguments(const std::string& command, const std::vector<std::string>& args, const std::vector<Option>& options);

    bool Has(const std::string& name) const { return m_mapValues.count(name) != 0; }
    // The value of an option; given more than once, the last.
    std::optional<std::string> Get(const std::string& name) const;
    // Every value of an option, in the order given.
    std::vector<std::string> GetAll(const std::string& name) const;
    const std::vector<std::string>& GetOperands() const { return m_vecOperands; }

    // Exactly `count` operands, or fewer when `optional` more are allowed.
    void RequireOperands(size_t count, size_t optional, const std::string& what) const;
    // A whole number within [minimum, maximum].
    std::optional<long long> GetInteger(const std::string& name, long long minimum, long long maximum) const;
    // A time on the common axis: seconds ("12.5", "-3") or an ISO 8601 date-time, taken relative to
    // `reference`; on a relative axis (`bRelative`) seconds only.
    std::optional<KCBaseTimeDiff> GetTime(const std::string& name, const KCBaseTime& reference,
                                          bool bRelative = false) const;
    // A non-negative number of seconds.
    std::optional<KCBaseTimeDiff> GetDuration(const std::string& name) const;

private:
    [[noreturn]] void Fail(const std::string& reason) const;
    void Take(const std::string& name, const std::string& value);

    std::string m_strCommand;
    std::map<std::string, std::string> m_mapValues;
    std::map<std::string, std::vector<std::string>> m_mapAll;
    std::vector<std::string> m_vecOperands;
};

}  // namespace Cli
