// Stands in for a running swayidle: takes any arguments and waits for a signal.

#include <unistd.h>

int main()
{
    for (;;)
        ::pause();
}
