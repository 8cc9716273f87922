// Requests from outside the window: desktop services (compress, extract, test, convert on chosen
// files), files dropped on the program's icon, and second copies of the program for requests this
// window cannot take now.
#pragma once

#include <string>
#include <vector>

// Where a service request goes: this window (when it is free) or always a copy of its own, with
// the command line it gets (without the program path).
struct ServiceRoute {
  bool here = false;
  std::vector<std::string> args;
};
ServiceRoute RouteService(const std::string& name, const std::vector<std::string>& paths);

// A service request from any thread: routed on the user-interface thread before the next frame.
void Service(const std::string& name, const std::vector<std::string>& paths);
// Opens the arguments in this window as if the program had been started with them; in a new copy
// when the window is in task mode, runs a job or has a dialog open.
void OpenHere(const std::vector<std::string>& args);
// Starts another copy of the program with the arguments and forgets it (it is reaped).
void StartCopy(const std::vector<std::string>& args);
// The copy's command line: the arguments, or for a compress or task request with more than 64 KiB
// of paths, the request with "--list" and a list file of the program's own that holds them.
std::vector<std::string> CopyArguments(const std::vector<std::string>& args);

namespace mac {
// The desktop's service menu and its App Nap: neither exists on this desktop, so both do nothing;
// the routing above serves drops and the command line all the same.
void InstallServices(void (*callback)(const std::string&, const std::vector<std::string>&));
void HoldOffAppNap();
std::string ExecutablePath();  // the running program; empty when unknown
}  // namespace mac
