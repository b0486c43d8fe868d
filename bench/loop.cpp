// loop N CMD1 [-- CMD2 ...]: runs the commands N times, interleaved, and
// prints each one's median and mean wall time per run in microseconds.
// Each round runs them in a new order, so that none always follows the
// same command: a heavy one before it would slow it down.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

int
main(int argc, char *argv[])
{
	if (argc < 3)
		return 2;
	const long runs = std::strtol(argv[1], nullptr, 10);
	std::vector<std::vector<char *>> commands(1);
	for (int i = 2; i < argc; i++) {
		if (std::strcmp(argv[i], "--") == 0) {
			commands.back().push_back(nullptr);
			commands.emplace_back();
		} else {
			commands.back().push_back(argv[i]);
		}
	}
	commands.back().push_back(nullptr);

	std::vector<std::vector<double>> times(commands.size());
	std::vector<size_t> order(commands.size());
	std::iota(order.begin(), order.end(), size_t{ 0 });
	// The same orders every time, so that runs compare.
	std::mt19937 shuffle_seed(1); // NOLINT(cert-msc32-c,cert-msc51-cpp)
	for (long r = 0; r < runs; r++) {
		std::shuffle(order.begin(), order.end(), shuffle_seed);
		for (const size_t c : order) {
			const auto start = std::chrono::steady_clock::now();
			pid_t pid;
			if (posix_spawn(&pid, commands[c][0], nullptr, nullptr,
				commands[c].data(), environ) != 0)
				return 1;
			int status;
			waitpid(pid, &status, 0);
			const std::chrono::duration<double, std::micro> took =
			    std::chrono::steady_clock::now() - start;
			if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
				return 1;
			times[c].push_back(took.count());
		}
	}
	for (auto &t : times) {
		std::sort(t.begin(), t.end());
		double sum = 0;
		for (double x : t)
			sum += x;
		std::printf(
		    "%.1f %.1f\n", t[t.size() / 2], sum / double(t.size()));
	}
	return 0;
}
