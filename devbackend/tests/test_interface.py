"""The built interface: single-page fallback and the content security policy."""

import pytest
from yarl import URL

from helpers import new_session

CSP = (
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; "
    "connect-src 'self' ws://localhost:* http://localhost:* ws://127.0.0.1:* http://127.0.0.1:*; "
    "img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "media-src 'self' blob:; base-uri 'self'; frame-ancestors 'none'"
)


@pytest.mark.parametrize(
    "path, served",
    [
        ("/", "index.html"),
        ("/settings", "index.html"),
        ("/chat/42", "index.html"),
        ("/index.html", "index.html"),
        ("/orb", "orb.html"),
        ("/assets/main.js", "assets/main.js"),
        ("/assets/../../secret.txt", "index.html"),
        ("/%2e%2e/secret.txt", "index.html"),
        ("/..%2fsecret.txt", "index.html"),
    ],
)
async def test_paths_resolve_like_the_host(backend, dist, path, served):
    async with new_session() as session:
        # Sent as written: no client-side normalisation of dot segments.
        async with session.get(URL(backend.base + path, encoded=True)) as resp:
            assert resp.status == 200
            body = await resp.text()
    expected = (dist / served).read_text()
    if served == "orb.html":
        assert body != expected and "__ZORVI_STYLE_NONCE__" not in body
    else:
        assert body == expected


async def test_html_carries_the_policy_and_scripts_their_type(backend):
    async with new_session() as session:
        async with session.get(backend.base + "/settings") as resp:
            assert resp.headers["Content-Security-Policy"] == CSP
            assert resp.content_type == "text/html"
        async with session.get(backend.base + "/assets/main.js") as resp:
            assert resp.content_type == "text/javascript"
            assert "Content-Security-Policy" not in resp.headers


async def test_style_nonce_is_fresh_and_allowed_by_the_policy(backend):
    nonces = []
    async with new_session() as session:
        for _ in range(2):
            async with session.get(backend.base + "/orb.html") as resp:
                body = await resp.text()
                nonce = body.split('nonce="')[1].split('"')[0]
                assert f"style-src 'self' 'nonce-{nonce}' 'unsafe-inline'" in resp.headers["Content-Security-Policy"]
                nonces.append(nonce)
    assert nonces[0] != nonces[1] and len(nonces[0]) >= 16


@pytest.mark.parametrize("path", ["/assets/missing.js", "/assets/main-0ld0ld00.css", "/assets/deep/gone.png"])
async def test_a_missing_asset_is_404_not_the_page(backend, path):
    async with new_session() as session:
        async with session.get(backend.base + path) as resp:
            assert resp.status == 404
            assert 'id="root"' not in await resp.text()
