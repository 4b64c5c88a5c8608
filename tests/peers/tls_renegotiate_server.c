/* A TLS 1.2 server on 127.0.0.1 that, once a request has come, renegotiates with another
 * certificate and only then answers: a client that takes the answer took a certificate it never
 * judged.
 *
 *   tls_renegotiate_server PORT CERT KEY NEXT_CERT NEXT_KEY LOG
 *
 * Serves one connection after another; appends "request", "renegotiated" and "answered" lines
 * to LOG as each step of a connection completes. */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 21\r\n\r\nafter renegotiation\r\n";

static void note(const char* log, const char* step) {
  FILE* file = fopen(log, "a");
  if (file == NULL) return;
  fprintf(file, "%s\n", step);
  fclose(file);
}

static int read_request(SSL* ssl) {
  char request[8192];
  size_t have = 0;
  while (have < sizeof request - 1) {
    int got = SSL_read(ssl, request + have, (int)(sizeof request - 1 - have));
    if (got <= 0) return 0;
    have += (size_t)got;
    request[have] = '\0';
    if (strstr(request, "\r\n\r\n") != NULL) return 1;
  }
  return 0;
}

/* The hello request has gone out; the new handshake runs inside the reads that follow. */
static int await_renegotiation(SSL* ssl, int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int done = 1;
  /* Neither the pending mark nor the handshake state tells reliably when it ended; the count of
   * finished handshakes does (sending the hello request counts as one already). */
  int* handshakes = (int*)SSL_get_app_data(ssl);
  int before = *handshakes;
  while (*handshakes == before) {
    char byte;
    int got = SSL_read(ssl, &byte, 1);
    int error = SSL_get_error(ssl, got);
    if (*handshakes != before) break;
    struct pollfd wait = {fd, (short)(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    if (got > 0 || (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || poll(&wait, 1, 10000) != 1) {
      done = 0;
      break;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return done;
}

static void count_handshakes(const SSL* ssl, int where, int value) {
  (void)value;
  if (where & SSL_CB_HANDSHAKE_DONE) ++*(int*)SSL_get_app_data(ssl);
}

static void serve(SSL_CTX* ctx, int fd, char** argv) {
  const char* log = argv[6];
  int handshakes = 0;
  SSL* ssl = SSL_new(ctx);
  SSL_set_app_data(ssl, &handshakes);
  SSL_set_info_callback(ssl, count_handshakes);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1 && read_request(ssl)) {
    note(log, "request");
    int switched = SSL_use_certificate_chain_file(ssl, argv[4]) == 1 &&
                   SSL_use_PrivateKey_file(ssl, argv[5], SSL_FILETYPE_PEM) == 1;
    if (switched && SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1 && await_renegotiation(ssl, fd)) {
      note(log, "renegotiated");
      if (SSL_write(ssl, answer, (int)strlen(answer)) > 0) note(log, "answered");
      SSL_shutdown(ssl);
    }
  }
  ERR_clear_error();
  SSL_free(ssl);
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s PORT CERT KEY NEXT_CERT NEXT_KEY LOG\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);  /* a client that went away ends its connection, not the server */
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == NULL) return 1;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  /* A full handshake, so that the new certificate is sent. */
  SSL_CTX_set_options(ctx, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate_chain_file(ctx, argv[2]) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, argv[3], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 16) != 0) {
    perror("listen");
    return 1;
  }
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    /* No step of a connection waits longer than this on a client that went quiet. */
    struct timeval limit = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    serve(ctx, fd, argv);
  }
}
