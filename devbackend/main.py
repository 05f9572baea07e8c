"""Development backend of Zorvi: `main.py web` serves the backend contract on 127.0.0.1."""

import importlib.util
import os
import sys

SYSTEM_PYTHON = "/usr/bin/python3"

if importlib.util.find_spec("aiohttp") is None:
    # The host starts us with whatever python3 is first on PATH, which may lack
    # aiohttp. Debian's interpreter has it; exec keeps our pid and start time,
    # which the host has already recorded as our identity.
    if os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    sys.stderr.write("devbackend: the aiohttp package is missing (Debian: apt-get install python3-aiohttp)\n")
    sys.exit(1)


def main(argv):
    if argv[1:2] == ["add-user"]:
        import accounts

        return accounts.command(argv[2:])
    if argv[1:] != ["web"]:
        sys.stderr.write("usage: main.py web | main.py add-user NAME ROLE [PASSWORD]\n")
        return 2
    import server

    return server.run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
