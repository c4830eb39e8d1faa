#pragma once
// AT-SPI reads for a program that is itself on the accessibility bus (see reader_process.cpp).

#include <memory>
#include <string>
#include <vector>

#include "platform/accessibility/accessibility.h"

namespace corvu::accessibility {

// The argument a reader child is started with.
inline constexpr const char* kReaderFlag = "--accessibility-reader";

// Sessions served by a child process started as `argv` (argv[0] the executable; it must call
// serve_reader_if_asked first thing in main), which reads with the AT-SPI backend. Started on
// first use, and again after it ended.
std::shared_ptr<Accessibility> make_atspi_reader_accessibility(std::vector<std::string> argv);

// In a process started as a reader (argv[1] is kReaderFlag): serves requests on descriptor 3
// until the other end closes, then ends the process. Otherwise returns at once.
void serve_reader_if_asked(int argc, char** argv);

}  // namespace corvu::accessibility
