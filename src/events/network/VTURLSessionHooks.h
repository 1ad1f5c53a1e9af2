#pragma once

namespace vistrel {

// Replaces the seventeen task-making operations of the URL session so that every new task is handed to
// the tasks observer. Each replacement calls the previous implementation with all arguments and returns
// its task unchanged. Installs once per process; later calls do nothing.
void installURLSessionTaskHooks();

}  // namespace vistrel
