// The whole of holmunpack as a function, so that tests and fuzzers can run
// its main flow in-process; main() only calls it.
#pragma once

int run_holmunpack(int argc, char** argv);

// The same, taking only the members `choice` names (archunpack runs it so).
struct MemberChoice;
int run_holmunpack_choosing(int argc, char** argv, const MemberChoice& choice);
