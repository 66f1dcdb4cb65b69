# Read by ctest before it runs the tests; what it sets here every test inherits.
#
# No test reaches a session bus it did not start itself. Without an address, D-Bus clients (Qt's accessibility
# bridge among them) autolaunch a bus through the X display: that forks the multithreaded program, and under the
# address sanitizer a child forked while another thread holds the allocator's lock never gets to its exec, so the
# program's main thread waits for the bus forever. A test that needs a bus starts one and passes its address.
set(ENV{DBUS_SESSION_BUS_ADDRESS} "unix:path=/nonexistent/zevolan-tests-have-no-session-bus")
