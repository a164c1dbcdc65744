#pragma once

// Gives the transport's I/O loop and the yardstick's loop the same core. On a shared host the cores
// of a machine differ in speed (by a quarter on the machine the README's figures come from, for as
// long as a neighbour keeps the other half of a core busy), and the scheduler keeps a busy thread
// where it is: left alone, whichever loop landed on the slower core would decide the ratio. So
// both loops run on one core at a time, taking the cores this process may use in turn, round by
// round; the loopback server, the workers and the caller go where the scheduler puts them.
//
// The loops are threads of the library and of the yardstick that the benchmark does not own: each
// is found as the thread of this process that used the most CPU time while its variant alone ran.

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vantorell::bench {

class LoopCores {
public:
    /// Reads the cores this process may use (as `taskset` left them); call before any pinning.
    LoopCores() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) cores_.push_back(cpu);
        }
    }

    /// Runs `work` and takes the thread that used the most CPU time meanwhile as a loop.
    void findLoopDuring(const std::function<void()>& work) {
        const auto before = cpuTicksByThread();
        work();
        pid_t busiest = 0;
        long most = -1;
        for (const auto& [thread, ticks] : cpuTicksByThread()) {
            const auto earlier = before.find(thread);
            const long used = ticks - (earlier == before.end() ? 0 : earlier->second);
            if (used > most && thread != ::gettid()) {
                most = used;
                busiest = thread;
            }
        }
        if (busiest != 0) loops_.push_back(busiest);
    }

    /// Puts every loop found on the `round`-th core of the allowed ones (counting round the list).
    void pinForRound(int round) const {
        if (cores_.empty()) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cores_[static_cast<std::size_t>(round) % cores_.size()], &one);
        for (pid_t loop : loops_) ::sched_setaffinity(loop, sizeof one, &one);
    }

    std::size_t loopsFound() const { return loops_.size(); }

private:
    // User and system time of each thread of this process so far, in clock ticks.
    static std::map<pid_t, long> cpuTicksByThread() {
        std::map<pid_t, long> ticks;
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) return ticks;
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // The fields after the command name, which is in brackets and may hold blanks:
            // state is the 3rd field of the line, user time the 14th and system time the 15th.
            const auto afterName = line.rfind(')');
            if (afterName == std::string::npos) continue;
            std::istringstream fields(line.substr(afterName + 1));
            std::vector<std::string> values;
            for (std::string value; fields >> value;) values.push_back(value);
            if (values.size() < 13) continue;
            ticks[static_cast<pid_t>(std::atol(entry->d_name))] = std::atol(values[11].c_str()) + std::atol(values[12].c_str());
        }
        ::closedir(tasks);
        return ticks;
    }

    std::vector<int> cores_;
    std::vector<pid_t> loops_;
};

}  // namespace vantorell::bench
