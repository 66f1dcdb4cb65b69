# Read by ctest before it runs the tests; what it sets here every test inherits.
#
# No test reaches a session bus it did not start itself. Without an address, D-Bus clients (Qt's accessibility
# bridge among them) autolaunch a bus through the X display: that forks the multithreaded program, and under the
# address sanitizer a child forked while another thread holds the allocator's lock never gets to its exec, so the
# program's main thread waits for the bus forever. A test that needs a bus starts one and passes its address.
set(ENV{DBUS_SESSION_BUS_ADDRESS} "unix:path=/nonexistent/zevolan-tests-have-no-session-bus")

# The leak checker never reads dynamic TLS blocks through its __tls_get_addr interceptor. In GCC 12's runtime that
# interceptor takes a block whose start lies 16 bytes into a page for one with the header of glibc before 2.25, and
# reads the two words before it as the block's bounds; the checker then scans a range near address 0 and dies at
# the program's exit ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error."), having checked
# nothing. Where a block starts depends on what the program allocated before, so a program that met it met it on
# every run. Only the libraries loaded at run time (Mesa's above all) have such blocks.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:intercept_tls_get_addr=0")
