#pragma once
// Whether the user's session is locked, as the session itself says, whatever the window system:
// the login manager's LockedHint for this session, and the screen savers' locked state on the
// session bus. Each backend adds what only it can see (a locker's window on X11).

#include <string_view>

namespace corvu::windowing {

// True when logind marks this session locked, or a screen locker on the session bus says it is
// showing. Every question has a short time bound; a bus or service that is missing answers no.
bool session_says_locked();

// Whether an executable (by file name) is a screen locker.
bool is_screen_locker(std::string_view executable_name);

}  // namespace corvu::windowing
