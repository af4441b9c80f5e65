#pragma once

// Tavrind as the Windows service "Tavrind": hands the process to the service
// control manager, which runs the daemon until it is told to stop. Returns
// the process's exit code; when the process was not started by the service
// control manager, reports that and returns at once.
//
// The service takes its reach from its Parameters key only (recordedreach.h):
// with `reachOnCommandLine` it says so and fails rather than run with a
// reach other than the one given.
int runService(bool reachOnCommandLine = false);
