# Sourced by the scripts: a CA and a certificate for 127.0.0.1, and nginx serving a folder over HTTPS on
# a free loopback port, as a distribution server does; and an X server without a screen for the window.

# make_certificates DIR: DIR/ca.pem (the CA to trust), DIR/server.pem and DIR/server.key.
make_certificates() {
    local dir=$1
    mkdir -p "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=QeL local CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
        -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

# start_nginx DIR ROOT [PORT] [LISTEN_OPTIONS] [plain] [SERVER_CONFIG] [HTTP_CONFIG]: serves ROOT from
# https://127.0.0.1:$NGINX_PORT/ with the certificates in DIR, one worker, keep-alive for as many requests as a
# run makes; on PORT, or on a free one when none is given ("" for that); LISTEN_OPTIONS such as "http2" go
# onto the listen line. With "plain", a second server block serves ROOT without TLS from
# http://127.0.0.1:$NGINX_PLAIN_PORT/ (the next port), for clients that speak no TLS. SERVER_CONFIG goes into
# the TLS server block (locations), HTTP_CONFIG into the http block (a proxy cache, more logs). DIR/bytes.log
# gets the body bytes of every answer, one line each. Sets NGINX_PORT, NGINX_PLAIN_PORT and NGINX_PID.
start_nginx() {
    local dir=$1 root=$2 port=${3:-} listen_options=${4:-} plain=${5:-} server_config=${6:-} http_config=${7:-}
    local attempt plain_server
    for attempt in 1 2 3 4 5; do
        NGINX_PORT=${port:-$((20000 + RANDOM % 40000))}
        NGINX_PLAIN_PORT=
        plain_server=
        if [ "$plain" = plain ]; then
            NGINX_PLAIN_PORT=$((NGINX_PORT + 1))
            plain_server="server { listen 127.0.0.1:$NGINX_PLAIN_PORT; root $root; }"
        fi
        cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
    log_format paths escape=none '\$uri';
    access_log $dir/access.log paths;
    log_format detail '\$server_protocol \$connection';
    access_log $dir/detail.log detail;
    log_format bytes '\$body_bytes_sent';
    access_log $dir/bytes.log bytes;
    $http_config
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    types { application/json json; }
    default_type application/octet-stream;
    sendfile on;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$NGINX_PORT ssl $listen_options;
        ssl_certificate $dir/server.pem;
        ssl_certificate_key $dir/server.key;
        root $root;
        $server_config
    }
    $plain_server
}
CONF
        /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
        NGINX_PID=$!
        local wait
        for wait in $(seq 100); do
            if (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null; then
                return 0
            fi
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        [ -z "$port" ] || break
    done
    echo "nginx did not start:" >&2
    cat "$dir/error.log" >&2
    return 1
}

stop_nginx() {
    if [ -n "${NGINX_PID:-}" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=
    fi
}

# start_xvfb WIDTHxHEIGHT: an X server with a screen of that size on the first free display from :90, ready
# for windows when this returns; fails after 30 s. The server does not reset when its last client leaves, so
# that the next one does not meet it half-way through a reset. Exports DISPLAY and sets XVFB_PID.
start_xvfb() {
    local size=$1 display=90
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$display"
    for _ in $(seq 300); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "Xvfb did not start on $DISPLAY" >&2
    return 1
}
