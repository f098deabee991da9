#pragma once

#include <string>
#include <utility>

namespace Base {

// The one way a reader of the platform layer fails: raised with the fault's text where it is found and turned
// into an invalid signal with its error text at the reader's edge.
struct KCFault {
    enum EKind { eKindContent, eKindShortRead };
    std::string m_strText;
    EKind m_eKind = eKindContent;
};

[[noreturn]] inline void Fail(std::string text) { throw KCFault{std::move(text), KCFault::eKindContent}; }

// A read that gave fewer bytes than the size the file had when it was opened.
[[noreturn]] inline void FailShortRead()
{
    throw KCFault{"the file shrank while it was read", KCFault::eKindShortRead};
}

}  // namespace Base
