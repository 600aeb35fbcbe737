/*
 * The entry point: prints the usage and exits 0 when help is asked for, otherwise passes the
 * parsed options to the saver.
 */
#include "saver/saver_app.hpp"
#include "saver/saver_options.hpp"

#include <iostream>

int main(int argc, char **argv)
{
    const auto options = zd_saver::parse_saver_args(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help)
    {
        std::cout << zd_saver::saver_usage_text() << std::flush;
        return 0;
    }
    return zd_saver::run_saver(options);
}
