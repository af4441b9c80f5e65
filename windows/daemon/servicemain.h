#pragma once

// Tavrind as the Windows service "Tavrind": hands the process to the service
// control manager, which runs the daemon until it is told to stop. Returns
// the process's exit code; when the process was not started by the service
// control manager, reports that and returns at once.
int runService();
