// The whole of tundraunpack as a function, so that tests and fuzzers can run
// its main flow in-process; main() only calls it.
#pragma once

int run_tundraunpack(int argc, char** argv);

// The same, taking only the members `choice` names (archunpack runs it so).
struct MemberChoice;
int run_tundraunpack_choosing(int argc, char** argv, const MemberChoice& choice);
