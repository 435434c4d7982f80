"""Times requests to a loopback server, one connection each, one after the
other, and prints the slowest and the median in milliseconds; a request
answered with another status than the expected one counts as never answered.
    callback_times.py PORT TARGET EXPECTED_STATUS [COUNT]
"""
import socket
import sys
import time

port, target, expected = int(sys.argv[1]), sys.argv[2], sys.argv[3]
count = int(sys.argv[4]) if len(sys.argv) > 4 else 20
request = (f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
           "Connection: close\r\n\r\n").encode()

times = []
for _ in range(count):
    start = time.monotonic()
    answer = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
            connection.sendall(request)
            while chunk := connection.recv(65536):
                answer += chunk
    except OSError:
        pass
    took = (time.monotonic() - start) * 1000
    times.append(took if answer.startswith(f"HTTP/1.1 {expected}".encode()) else float("inf"))
times.sort()
print(f"{times[-1]:.1f} {times[len(times) // 2]:.1f}")
