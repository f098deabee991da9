#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace View {

// A query value the server cannot use; answered with 400 and this one-line reason.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A redraw its page has replaced by a newer one before it was answered; answered with 409, which the
// page ignores.
class Overtaken : public std::runtime_error {
public:
    Overtaken() : std::runtime_error("overtaken by a newer view") {}
};

// The checked values of a request's query: every getter throws BadRequest naming the parameter.
class Query {
public:
    explicit Query(std::multimap<std::string, std::string> params) : m_mapParams(std::move(params)) {}

    bool Has(const std::string& name) const { return m_mapParams.count(name) != 0; }
    // A whole number in [minimum, maximum]; exactly one value must be given.
    long long GetInteger(const std::string& name, long long minimum, long long maximum) const;
    // A comma-separated list of whole numbers in [0, limit), at most `maxCount` of them.
    std::vector<size_t> GetNumberList(const std::string& name, size_t limit, size_t maxCount) const;
    // The same, each at most once (indices of things asked for, each answered once).
    std::vector<size_t> GetIndexList(const std::string& name, size_t limit, size_t maxCount) const;
    // Exactly `count` lowercase hexadecimal digits.
    const std::string& GetHexDigits(const std::string& name, size_t count) const;

private:
    const std::string& GetOne(const std::string& name) const;

    std::multimap<std::string, std::string> m_mapParams;
};

}  // namespace View
