#pragma once

// The settings tests' second process: settings_writer, started with its arguments and waiting
// for its go (its exit status is 0 when every change was taken). Header-only.

#include <string>
#include <vector>

#include "testing/HelperProcess.hpp"

namespace vantorell::testing {

using SettingsWriterStart = HelperProcessStart;

class SettingsWriterProcess : public HelperProcess {
public:
    explicit SettingsWriterProcess(const std::vector<std::string>& arguments, const Start& start = {})
        : HelperProcess("settings_writer", arguments, start) {}
};

}  // namespace vantorell::testing
