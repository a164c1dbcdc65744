// Linked into each test program that fails system calls: when the fault library is not loaded
// yet, the program starts itself again with it preloaded, so that it runs the same from CTest, a
// debugger or a shell.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/SystemCallFaults.hpp"

namespace {

std::vector<std::string> argumentsOfThisProcess() {
    std::ifstream stream("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    for (auto end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

const bool startedWithFaults = [] {
    if (vantorell::testing::SystemCallFaults::available() || std::getenv("VANTORELL_FAULTS_TRIED") != nullptr) {
        return true;
    }
    ::setenv("VANTORELL_FAULTS_TRIED", "1", 1);
    ::setenv("LD_PRELOAD", VANTORELL_SYSTEM_CALL_FAULTS_LIBRARY, 1);
    // The sanitizer's runtime wants to be first; the fault library forwards each call to it.
    std::string asan = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    auto arguments = argumentsOfThisProcess();
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    return false;  // Not started again: the tests skip.
}();

}  // namespace
