// SPDX-License-Identifier: Zlib
// Preloaded into brelt: setvbuf fails, as the C library may let it, and
// leaves the stream as it was opened, so that brelt's standard output stays
// buffered and what brelt writes last reaches the descriptor only when it is
// flushed. Each call says so on standard error, as "buffered: setvbuf
// refused", so that a case knows the library was reached.
#include <cstddef>
#include <unistd.h>

// Not from stdio.h, whose declaration C++ sees as one that cannot throw.
extern "C" int setvbuf(void * /*stream*/, char * /*buf*/, int /*mode*/, std::size_t /*size*/)
{
    constexpr char said[] = "buffered: setvbuf refused\n";
    (void)!::write(2, said, sizeof said - 1);
    return -1;
}
