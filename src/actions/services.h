#pragma once
// Start-up wiring of the desktop actions that needs no platform backend: the installed-app
// lookup of the permission layer and the video service's settings from the environment
// (CORVU_VIDEO_WEB_HOST, CORVU_VIDEO_CONSENT_HOST, CORVU_VIDEO_CA_FILE). The executables install
// the backends themselves (input device, desktop view hooks, HTTP client).

namespace corvu::actions {

void install_action_services();

}  // namespace corvu::actions
