#include "randombytes.h"

#include "platformerror.h"

#include <sys/random.h>

#include <cerrno>

void fillRandom(unsigned char *bytes, std::size_t size)
{
    // getrandom blocks only until the kernel's pool was first seeded; it
    // returns at most 32 MiB a call and may be cut short by a signal.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(bytes + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw IoError::fromErrno("the system's random source", errno);
        }
        done += std::size_t(n);
    }
}
