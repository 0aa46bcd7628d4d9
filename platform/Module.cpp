// The library registers nothing at load and unload on Linux: there is no
// framework to tell. This unit keeps the hook points where an application
// expects them.
#include "platform/PictraPlatform.h"

namespace {
struct ModuleRegistration {
    ModuleRegistration() {}
    ~ModuleRegistration() {}
};
const ModuleRegistration g_module;
}  // namespace
