#pragma once
// The platform description and the operating-system permission replies. Every answer is fixed
// for the build; nothing touches the operating system.

#include <string_view>

#include "common/command.h"
#include "common/json.h"

namespace corvu::app {

// The family and processor architecture this program was built for ("linux", "x86_64" here).
std::string_view host_os();
std::string_view host_arch();

OrderedJson host_platform_record();
OrderedJson platform_capabilities_record();

void bind_platform_commands(cmd::CommandBinder& binder);

}  // namespace corvu::app
