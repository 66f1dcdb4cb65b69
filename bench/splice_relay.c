// The fastest relay there is, a reference of the relay and proxy benchmarks: splice(2) moves the pages
// from one socket through a pipe into the other without copying them through user space.
// Usage: splice_relay TARGET_PORT | splice_relay --connect. Listens on a free loopback port and prints
// "listening 127.0.0.1:PORT". Given a port, it joins the one connection it accepts to a new connection
// to 127.0.0.1:TARGET_PORT and exits when both directions have ended. With --connect it is an HTTP
// CONNECT proxy until killed: each accepted connection names its target in "CONNECT HOST:PORT ...",
// gets "HTTP/1.1 200 Connection established" and is joined to it. One thread per direction; an end of
// input on one side becomes a half-close of the other.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kPipeSize = 1 << 20 }; // the kernel's default ceiling for a pipe (fs.pipe-max-size)

struct Direction {
    int from;
    int to;
};

static void* pump(void* argument)
{
    const struct Direction* direction = argument;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        perror("pipe");
        exit(1);
    }
    fcntl(pipeEnds[1], F_SETPIPE_SZ, kPipeSize); // a lower ceiling leaves the 64 KiB default, which works too
    const unsigned flags = SPLICE_F_MOVE | SPLICE_F_MORE;
    for (;;) {
        ssize_t moved = splice(direction->from, NULL, pipeEnds[1], NULL, kPipeSize, flags);
        if (moved <= 0)
            break;
        while (moved > 0) {
            ssize_t written = splice(pipeEnds[0], NULL, direction->to, NULL, (size_t)moved, flags);
            if (written <= 0) {
                shutdown(direction->from, SHUT_RDWR); // the other side is gone: end this direction too
                goto done;
            }
            moved -= written;
        }
    }
done:
    shutdown(direction->to, SHUT_WR);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return NULL;
}

// Joins two connected sockets until both directions have ended, then closes them.
static void join(int client, int agent)
{
    struct Direction up = { client, agent };
    struct Direction down = { agent, client };
    pthread_t upThread;
    if (pthread_create(&upThread, NULL, pump, &up) != 0) {
        perror("pthread_create");
        exit(1);
    }
    pump(&down);
    pthread_join(upThread, NULL);
    close(client);
    close(agent);
}

static int connectTo(const char* host, const char* port)
{
    struct addrinfo hints = { .ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM };
    struct addrinfo* found = NULL;
    if (getaddrinfo(host, port, &hints, &found) != 0)
        return -1;
    int agent = -1;
    for (struct addrinfo* one = found; one != NULL && agent < 0; one = one->ai_next) {
        agent = socket(one->ai_family, one->ai_socktype, one->ai_protocol);
        if (agent >= 0 && connect(agent, one->ai_addr, one->ai_addrlen) != 0) {
            close(agent);
            agent = -1;
        }
    }
    freeaddrinfo(found);
    return agent;
}

// One CONNECT tunnel: the request head byte by byte (nothing of the tunnel is read with it), then the join.
static void* tunnel(void* argument)
{
    int client = (int)(intptr_t)argument;
    char head[8192];
    size_t length = 0;
    while (length < sizeof head - 1 && (length < 4 || memcmp(head + length - 4, "\r\n\r\n", 4) != 0)) {
        if (read(client, head + length, 1) != 1)
            break;
        ++length;
    }
    head[length] = 0;
    char host[256];
    char port[8];
    int agent = -1;
    if (sscanf(head, "CONNECT %255[^: ]:%7[0-9] HTTP/1.", host, port) == 2)
        agent = connectTo(host, port);
    const char* answer
        = agent >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    if (write(client, answer, strlen(answer)) != (ssize_t)strlen(answer) || agent < 0) {
        close(client);
        if (agent >= 0)
            close(agent);
        return NULL;
    }
    join(client, agent);
    return NULL;
}

int main(int argc, char** argv)
{
    const int proxy = argc == 2 && strcmp(argv[1], "--connect") == 0;
    int targetPort = argc == 2 && !proxy ? atoi(argv[1]) : 0;
    if (!proxy && (targetPort <= 0 || targetPort > 65535)) {
        fprintf(stderr, "usage: splice_relay TARGET_PORT | splice_relay --connect\n");
        return 2;
    }
    struct sockaddr_in address = { .sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
    socklen_t length = sizeof address;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0 || bind(server, (struct sockaddr*)&address, sizeof address) != 0 || listen(server, 64) != 0
        || getsockname(server, (struct sockaddr*)&address, &length) != 0) {
        perror("listen");
        return 1;
    }
    printf("listening 127.0.0.1:%d\n", ntohs(address.sin_port));
    fflush(stdout);
    if (proxy) {
        for (;;) {
            int client = accept(server, NULL, NULL);
            pthread_t thread;
            if (client >= 0 && pthread_create(&thread, NULL, tunnel, (void*)(intptr_t)client) == 0)
                pthread_detach(thread);
            else if (client >= 0)
                close(client);
        }
    }
    int client = accept(server, NULL, NULL);
    int agent = socket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = htons((uint16_t)targetPort);
    if (client < 0 || agent < 0 || connect(agent, (struct sockaddr*)&address, sizeof address) != 0) {
        perror("connect");
        return 1;
    }
    join(client, agent);
    return 0;
}
