#pragma once
// The program's start-up routine and the desktop shell it runs (GTK 3 and WebKitGTK).
#include "config/assets.hpp"
#include "lib/program.hpp"

namespace quorvelle::shell {

// Owns the life of the process: builds the application context on a short-lived thread with an
// 8 MiB stack, opens the display, keeps to one process per profile (a second start brings the
// first one's window forward and ends), runs `setup` when the event loop is ready, opens the
// window "main" on the embedded page of `assets`, and runs the event loop until the window closes.
//
// Returns the process's exit code: 0 when the event loop ends; 1, after "Quorvelle n'a pas pu
// démarrer : " and the error on standard error, when the application cannot be built or run
// (setup errors included); 101 when the application context cannot be built.
int run(const app::AssetTable& assets, app::SetupStep setup);

}  // namespace quorvelle::shell
