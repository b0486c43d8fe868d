#include "sleep.h"

#include <unistd.h>

#include <charconv>

// Stands in for the platform's Sleep: reports each call on stdout, at once.
void
Sleep(DWORD milliseconds)
{
	char line[16];
	char *end =
	    std::to_chars(line, line + sizeof line - 1, milliseconds).ptr;
	*end++ = '\n';
	const auto size = static_cast<size_t>(end - line);
	if (write(STDOUT_FILENO, line, size) != static_cast<ssize_t>(size))
		_exit(99);
}
