#include "sleep.h"

#include <unistd.h>

// Stands in for the platform's Sleep: reports each call on stdout, at once.
// Built by every toolchain the command is, so it uses the C library alone.
void
Sleep(DWORD milliseconds)
{
	char line[16];
	char *p = line + sizeof line;
	*--p = '\n';
	do
		*--p = static_cast<char>('0' + milliseconds % 10);
	while ((milliseconds /= 10) != 0);
	const auto size = static_cast<size_t>(line + sizeof line - p);
	if (write(STDOUT_FILENO, p, size) != static_cast<ssize_t>(size))
		_exit(99);
}
