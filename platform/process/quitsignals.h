#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into a normal end of the event loop, so a headless show
// that is stopped from outside tears down in order (final DMX packets, senders joined, files
// closed) instead of dying mid-frame. Call once, after the application object exists.
namespace QuitSignals {

void install();

}
