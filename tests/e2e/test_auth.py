"""Who gets in, and what the log says of it."""

import os
import stat

import pytest
from conftest import check_log, kx


@pytest.mark.parametrize("authorization", [
    None, "", "Bearer", "Bearer ", "Bearer wrong", "bearer", "Basic {token}", "Bearer {token}x", "Bearer {half}", "{token}"])
@pytest.mark.parametrize("method, path", [("GET", "/settings"), ("GET", "/nothing"), ("PATCH", "/settings"),
                                          ("GET", "/containers/x/logs/ws"), ("GET", "/openapi.json")])
def test_without_the_token_nothing_is_answered(service, authorization, method, path):
    token = service.token()
    headers = {} if authorization is None else {"Authorization": authorization.format(token=token, half=token[:32])}
    answer = service.request(method, path, headers=headers, token=False)
    assert (answer.status, answer.json()["title"]) == (401, "Unauthorized")
    assert answer.headers["WWW-Authenticate"].startswith("Bearer")
    assert answer.headers["Content-Type"] == "application/problem+json"


def test_refusal_comes_before_the_body(service):
    request = (f"POST {kx.BASE}/images HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1073741824\r\n"
               "Content-Type: application/x-tar\r\nExpect: 100-continue\r\n\r\n")
    with service.raw(request.encode()) as connection:
        assert connection.recv(65536).startswith(b"HTTP/1.1 401 ")


def test_every_change_and_refusal_leaves_one_audit_line(service):
    for method, path, body, token, status, expected in [
            ("PATCH", "/settings", {"tcp_port": 4711}, True, 200, "identity=token method=PATCH route=/settings name=-"),
            ("POST", "/containers/ghost/start", None, True, 404,
             "identity=token method=POST route=/containers/{name}/start name=ghost"),
            ("DELETE", "/compose-files/", None, True, 400, "identity=token method=DELETE route=/compose-files/{name} name=-"),
            ("GET", "/settings", None, False, 401, "identity=none method=GET route=/settings name=-"),
            ("DELETE", "/containers/web", None, False, 401, "identity=none method=DELETE route=/containers/{name} name=web"),
            ("GET", "/settings", None, True, 200, None)]:  # reading is not audited
        before = len(service.log())
        assert service.request(method, path, body, token=token).status == status
        if expected is None:
            assert "audit:" not in service.log()[before:]
            continue

        def audit_lines():
            return [line for line in service.log()[before:].splitlines() if "audit:" in line]

        kx.wait_until(audit_lines, 5, f"an audit line of {method} {path}\n{service.log()[before:]}")
        (line,) = audit_lines()
        assert expected in line and f"status={status} ms=" in line and "peer=127.0.0.1" in line


def test_secrets_stay_out_of_the_log(service):
    key = b"-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWtleS1ieXRlcw==\n-----END PRIVATE KEY-----\n"
    headers = {"Content-Type": "application/x-pem-file", "Content-Disposition": "attachment; filename=my.key"}
    assert service.request("POST", "/certs/private-key", key, headers).status == 200
    service.request("GET", f"/settings?access_token={service.token()}")
    service.request("GET", "/settings", token="guessed-by-an-attacker")
    assert service.request("DELETE", "/certs/private-key").status == 204
    assert "c2VjcmV0" not in service.log() and "guessed-by" not in service.log()
    assert service.token() not in service.log()


def test_token_file_is_made_private_and_refused_otherwise(device, start_service):
    first = start_service()
    mode = os.stat(kx.TOKEN_FILE).st_mode
    assert stat.S_IMODE(mode) == 0o600
    assert len(first.token()) >= 43, "256 bits"
    check_log(first, first.stop(), 0)
    for wrong in (0o640, 0o604):
        kx.TOKEN_FILE.chmod(wrong)
        second = start_service()
        assert second.port is None
        assert any(str(kx.TOKEN_FILE) in line for line in second.log().splitlines())
        check_log(second, second.stop(), 1)
    kx.TOKEN_FILE.chmod(0o600)
    kx.TOKEN_FILE.write_text("")
    empty = start_service()
    assert empty.port is None, "an empty token would let everybody in"
    empty.stop()


def test_without_authentication_only_local_pages_may_ask(device, start_service):
    running = start_service({"WebApi.Auth": "none"})
    port = running.port
    for host, origin, status in [
            (f"127.0.0.1:{port}", None, 200), (f"localhost:{port}", None, 200), ("[::1]", None, 200), ("LOCALHOST", None, 200),
            (f"127.0.0.1:{port}", f"http://127.0.0.1:{port}", 200),
            ("evil.example", None, 403), ("127.0.0.1.evil.example", None, 403), ("localhost.evil.example", None, 403),
            (f"127.0.0.1:{port}", "http://evil.example", 403), (f"127.0.0.1:{port}", "null", 403)]:
        headers = {"Host": host, **({"Origin": origin} if origin else {})}
        answer = running.request("GET", "/settings", headers=headers, token=False)
        assert answer.status == status, headers
    check_log(running, running.stop(), 0)
