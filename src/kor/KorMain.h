#pragma once
// The entry point of kor, the session daemon: korctl runs it when started under that name.

namespace kor {

// kor's main: the process arguments as given; returns the exit status.
int korMain(int argc, char** argv);

}  // namespace kor
