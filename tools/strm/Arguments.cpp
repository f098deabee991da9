/*
 * Splits a subcommand's words into operands and option values once, in the constructor, and
 * converts the values to numbers or times only when a getter asks. An unknown option or a missing
 * value therefore fails at construction, but a malformed number only when it is read. The getters
 * return nullopt for an option that was not given and throw through Fail for one that is wrong, so
 * callers can tell the two apart.
 */
#include "Arguments.h"

#include "Error.h"
#include "Text.h"

#include <cmath>

namespace Cli {

namespace {

// Seconds beyond this do not fit the microsecond axis.
constexpr double s_dMaxSeconds = 1e10;

}  // namespace

Arguments::Arguments(const std::string& command, const std::vector<std::string>& args,
                     const std::vector<Option>& options)
    : m_strCommand(command)
{
    bool bOperandsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and words such as "-3" or "-.5" count as operands, so negative times need no
        // escape. The price is that no option name can start with a digit or a dot after its dash.
        if (bOperandsOnly || arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.') {
            m_vecOperands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOperandsOnly = true;
            continue;
        }
        const size_t equals = arg.find('=');
        // Without "=" the position is npos and substr returns the whole word. Only the first "="
        // splits, so "--a=b=c" gives "--a" the value "b=c".
        const std::string name = arg.substr(0, equals);
        if (name == "--help" || name == "-h") {
            m_mapValues["--help"] = "";
            continue;
        }
        const Option* option = nullptr;
        for (const Option& candidate : options) {
            if (name == candidate.m_strName || (!candidate.m_strAlias.empty() && name == candidate.m_strAlias))
                option = &candidate;
        }
        if (option == nullptr)
            Fail("unknown option " + name);
        if (!option->m_bTakesValue) {
            if (equals != std::string::npos)
                Fail(option->m_strName + " takes no value");
            m_mapValues[option->m_strName] = "";
            continue;
        }
        if (equals != std::string::npos) {
            Take(option->m_strName, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like, so "--from -3" works; the increment
            // keeps the loop from reading it again as an operand.
            Take(option->m_strName, args[++i]);
        } else {
            Fail(option->m_strName + " needs a value");
        }
    }
}

void Arguments::Fail(const std::string& reason) const
{
    throw Error("strm " + m_strCommand, reason + " (see strm " + m_strCommand + " --help)");
}

void Arguments::Take(const std::string& name, const std::string& value)
{
    // Both maps are filled together: one keeps the last value for Get, the other all of them for
    // GetAll. Flags go to the first map only.
    m_mapValues[name] = value;
    m_mapAll[name].push_back(value);
}

std::vector<std::string> Arguments::GetAll(const std::string& name) const
{
    const auto found = m_mapAll.find(name);
    return found == m_mapAll.end() ? std::vector<std::string>() : found->second;
}

std::optional<std::string> Arguments::Get(const std::string& name) const
{
    const auto it = m_mapValues.find(name);
    if (it == m_mapValues.end())
        return std::nullopt;
    return it->second;
}

void Arguments::RequireOperands(size_t count, size_t optional, const std::string& what) const
{
    if (m_vecOperands.size() < count)
        Fail("missing " + what);
    // With count 1 and optional 1, three operands fail and the message quotes the third, at index
    // 2.
    if (m_vecOperands.size() > count + optional)
        Fail("unexpected argument \"" + m_vecOperands[count + optional] + "\"");
}

std::optional<long long> Arguments::GetInteger(const std::string& name, long long minimum, long long maximum) const
{
    const auto text = Get(name);
    if (!text)
        return std::nullopt;
    double value = 0;
    // The range is checked before the cast below, since converting a double that long long cannot
    // hold is undefined. A NaN fails too, as it never equals its own floor.
    if (!Text::ParseDouble(*text, value) || value != std::floor(value) || value < static_cast<double>(minimum) ||
        value > static_cast<double>(maximum))
        Fail(name + " must be a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
             ", not \"" + *text + "\"");
    return static_cast<long long>(value);
}

std::optional<KCBaseTimeDiff> Arguments::GetTime(const std::string& name, const KCBaseTime& reference,
                                                 bool bRelative) const
{
    const auto text = Get(name);
    if (!text)
        return std::nullopt;
    double seconds = 0;
    // Numbers are tried first, so "20240314" means that many seconds and not a day. A number
    // beyond the limit falls through to the date parser and, unless that accepts it, to the last
    // Fail.
    if (Text::ParseDouble(*text, seconds) && std::fabs(seconds) <= s_dMaxSeconds)
        return KCBaseTimeDiff::FromSeconds(seconds);
    const KCBaseTime absolute = KCBaseTime::FromIso8601(*text);
    if (absolute.IsValid() && bRelative)
        Fail(name + " " + *text + ": the recording has no date-time; give seconds from the start of its files");
    if (absolute.IsValid())
        return absolute - reference;
    Fail(name + " must be seconds on the recording's axis or an ISO 8601 date-time, not \"" + *text + "\"");
}

std::optional<KCBaseTimeDiff> Arguments::GetDuration(const std::string& name) const
{
    const auto text = Get(name);
    if (!text)
        return std::nullopt;
    double seconds = 0;
    if (!Text::ParseDouble(*text, seconds) || seconds < 0 || seconds > s_dMaxSeconds)
        Fail(name + " must be a non-negative number of seconds, not \"" + *text + "\"");
    return KCBaseTimeDiff::FromSeconds(seconds);
}

}  // namespace Cli
