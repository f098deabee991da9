#include <strm/base/KCBaseUnit.h>

namespace Base {
const KCBaseUnit g_uNone;
}  // namespace Base
