"""Who gets in, and what the log says of it."""

from conftest import kx

WRONG = [None, "", "Bearer", "Bearer ", "Bearer wrong", "bearer", "Basic {token}", "Bearer {token}x", "Bearer {half}", "{token}"]


def test_without_the_token_nothing_is_answered(service):
    token = service.token()
    for number, (method, path) in enumerate([("GET", "/settings"), ("GET", "/nothing"), ("PATCH", "/settings"),
                                             ("GET", "/containers/x/logs/ws"), ("GET", "/openapi.json")]):
        for wrong in WRONG:
            headers = {} if wrong is None else {"Authorization": wrong.format(token=token, half=token[:32])}
            answer = service.request(method, path, headers=headers, token=False, source=f"127.0.1.{number}")
            assert (answer.status, answer.json()["title"]) == (401, "Unauthorized"), (method, path, wrong)
            assert answer.headers["WWW-Authenticate"].startswith("Bearer")
    upload = (f"POST {kx.BASE}/images HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1073741824\r\n"
              "Content-Type: application/x-tar\r\nExpect: 100-continue\r\n\r\n")
    with service.raw(upload.encode()) as connection:
        assert connection.recv(65536).startswith(b"HTTP/1.1 401 "), "the refusal comes before the body"


def test_every_change_and_refusal_leaves_one_audit_line(service):
    for method, path, body, token, status, expected in [
            ("PATCH", "/settings", {"tcp_port": 4711}, True, 200, "method=PATCH route=/settings name=-"),
            ("POST", "/containers/ghost/start", None, True, 404, "method=POST route=/containers/{name}/start name=ghost"),
            ("DELETE", "/compose-files/", None, True, 400, "method=DELETE route=/compose-files/{name} name=-"),
            ("GET", "/settings", None, False, 401, "method=GET route=/settings name=-"),
            ("DELETE", "/containers/web", None, False, 401, "method=DELETE route=/containers/{name} name=web"),
            ("GET", "/settings", None, True, 200, None)]:  # reading is not audited
        who = "identity=token role=administrator" if token else "identity=none role=none"
        before = len(service.log())
        assert service.request(method, path, body, token=token).status == status
        if expected is None:
            assert "audit:" not in service.log()[before:]
            continue

        def audit_lines():
            return [line for line in service.log()[before:].splitlines() if "audit:" in line]

        kx.wait_until(audit_lines, 5, f"an audit line of {method} {path}\n{service.log()[before:]}")
        (line,) = audit_lines()
        assert f"{who} {expected}" in line and f"status={status} ms=" in line and "peer=127.0.0.1" in line


def test_secrets_stay_out_of_the_log(service):
    """The token too; conftest.end looks for it."""
    key = b"-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWtleS1ieXRlcw==\n-----END PRIVATE KEY-----\n"
    headers = {"Content-Type": "application/x-pem-file", "Content-Disposition": "attachment; filename=my.key"}
    assert service.request("POST", "/certs/private-key", key, headers).status == 200
    service.request("GET", f"/settings?access_token={service.token()}")
    service.request("GET", "/settings", token="guessed-by-an-attacker", source="127.0.1.9")
    assert service.request("DELETE", "/certs/private-key").status == 204
    assert "c2VjcmV0" not in service.log() and "guessed-by" not in service.log()


def test_without_authentication_only_local_pages_may_ask(start_service):
    running = start_service({"WebApi.Auth": "none"})
    own = f"127.0.0.1:{running.port}"
    for host, origin, status in [(own, None, 200), ("LOCALHOST", None, 200), (own, f"http://{own}", 200),
                                 ("localhost.evil.example", None, 403), (own, "http://evil.example", 403), (own, "null", 403)]:
        headers = {"Host": host, **({"Origin": origin} if origin else {})}
        assert running.request("GET", "/settings", headers=headers, token=False).status == status, headers
