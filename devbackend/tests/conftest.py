import asyncio
import inspect

import pytest

from helpers import Backend

ORB_PAGE = '<!doctype html><style nonce="__ZORVI_STYLE_NONCE__">body{margin:0}</style><div id="orb"></div>'


@pytest.hookimpl(tryfirst=True)
def pytest_pyfunc_call(pyfuncitem):
    """Runs `async def` tests on a fresh event loop (no plugin needed)."""
    if inspect.iscoroutinefunction(pyfuncitem.obj):
        names = pyfuncitem._fixtureinfo.argnames
        asyncio.run(pyfuncitem.obj(**{name: pyfuncitem.funcargs[name] for name in names}))
        return True
    return None


@pytest.fixture(scope="session")
def dist(tmp_path_factory):
    root = tmp_path_factory.mktemp("dist")
    (root / "assets").mkdir()
    (root / "index.html").write_text("<!doctype html><title>Zorvi</title><div id=root></div>")
    (root / "orb.html").write_text(ORB_PAGE)
    (root / "assets" / "main.js").write_text("console.log('zorvi')")
    (tmp_path_factory.getbasetemp() / "secret.txt").write_text("outside the interface")
    return root


@pytest.fixture(scope="session")
def backend(tmp_path_factory, dist):
    """The shared backend: a fresh app dir, a free port, a small chunk delay."""
    server = Backend(tmp_path_factory.mktemp("app"), env={"ZORVI_DEVBACKEND_DIST": str(dist)})
    yield server
    server.stop()
