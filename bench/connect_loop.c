// The bare reference of the port scan benchmark: non-blocking connects over an address range and a
// list of ports, ten in flight at once, completions taken from epoll. Nothing is read or sent.
// Usage: connect_loop FIRST_IPV4 COUNT PORT... Prints "open N" with the number of connects that succeeded.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#define IN_FLIGHT 10

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    struct in_addr first;
    if (inet_pton(AF_INET, argv[1], &first) != 1)
        return 2;
    const long count = atol(argv[2]);
    const int ports = argc - 3;
    const long total = count * ports;
    int poller = epoll_create1(0);
    long next = 0, done = 0, open = 0, active = 0;
    while (done < total) {
        while (active < IN_FLIGHT && next < total) {
            struct sockaddr_in target = { .sin_family = AF_INET };
            target.sin_addr.s_addr = htonl(ntohl(first.s_addr) + (uint32_t)(next / ports));
            target.sin_port = htons((uint16_t)atoi(argv[3 + next % ports]));
            ++next;
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (connect(s, (struct sockaddr*)&target, sizeof target) == 0) {
                ++open;
                ++done;
                close(s);
                continue;
            }
            if (errno != EINPROGRESS) {
                ++done;
                close(s);
                continue;
            }
            struct epoll_event event = { .events = EPOLLOUT, .data.fd = s };
            epoll_ctl(poller, EPOLL_CTL_ADD, s, &event);
            ++active;
        }
        struct epoll_event events[IN_FLIGHT];
        int ready = epoll_wait(poller, events, IN_FLIGHT, 5000);
        for (int i = 0; i < ready; ++i) {
            int s = events[i].data.fd, error = 0;
            socklen_t length = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
            open += error == 0;
            epoll_ctl(poller, EPOLL_CTL_DEL, s, NULL);
            close(s);
            --active;
            ++done;
        }
    }
    printf("open %ld\n", open);
    return 0;
}
