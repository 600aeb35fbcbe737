/*
 * Installs the environment's presence fixtures before building the one watcher; once they install,
 * its nonexistent socket keeps devd out of reach.
 */
#include "device-hooks/shared_devd_watcher.hpp"

#include "device-hooks/presence_hooks.hpp"

namespace zd_shell {

DevdWatcher& shared_devd_watcher()
{
    static const bool fixtures = install_fixture_hooks_from_env();
    static DevdWatcher watcher(fixtures ? "/nonexistent/devd.pipe"
                                        : "/var/run/devd.seqpacket.pipe");
    return watcher;
}

}  // namespace zd_shell
