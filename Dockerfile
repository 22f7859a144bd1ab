# A CI image of vboard on Debian bookworm: the packages it needs, the runner and the programs built.
#   docker build -t vboard .
#   docker run --rm vboard                      # the whole test suite (./vboard test)
#   docker run --rm vboard ./vboard scenario tests/scenarios/*.yaml --shard 1/4 --jobs 0
FROM debian:bookworm

ENV DEBIAN_FRONTEND=noninteractive
WORKDIR /vboard
COPY . .
# ./vboard installs the Debian packages it lacks (the image builds as root) and builds what a command
# needs on first use: here the runner and every program.
RUN ./vboard scenario tests/scenarios/*.yaml --quiet \
    && rm -rf /var/lib/apt/lists/*

CMD ["./vboard", "test"]
