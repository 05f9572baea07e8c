"""Voice: model set-up stream, server recognition of real speech, and the
real-time voice conversation (turn taking, answer speech, barge-in, stop)."""

import base64
import json
import math
import random
import struct
import subprocess

import aiohttp
import pytest

from helpers import HOST_ORIGIN, Client, desktop_headers, new_session, open_socket, receive

PHRASE = "hello world"
RATE = 24_000
BLOCK = 4096  # samples per frame, as the interface sends them


def speech_wav(path, text=PHRASE):
    subprocess.run(["espeak-ng", "-v", "en-us+m3", "-s", "160", "-w", str(path), text], check=True)
    return path


def to_raw(path, rate):
    return subprocess.run(
        ["sox", "-D", str(path), "-t", "raw", "-r", str(rate), "-e", "signed-integer", "-b", "16", "-c", "1", "-"],
        capture_output=True,
        check=True,
    ).stdout


def to_webm(source, target):
    subprocess.run(
        ["gst-launch-1.0", "-q", "filesrc", f"location={source}", "!", "wavparse", "!", "audioconvert", "!",
         "audioresample", "!", "opusenc", "!", "webmmux", "!", "filesink", f"location={target}"],
        check=True,
    )
    return target


async def read_events(resp):
    events = []
    async for raw in resp.content:
        line = raw.decode().strip()
        if line.startswith("data: "):
            events.append(json.loads(line[6:]))
    return events


async def test_setup_stream_reports_progress_then_ready(backend):
    async with new_session() as session:
        client = Client(session, backend, origin=HOST_ORIGIN)
        status, before = await client.get("/api/voice/status")
        assert status == 200 and before["available"] is True and before["engine"] == "local"
        async with session.post(backend.base + "/api/voice/stt/setup", headers=desktop_headers(backend)) as resp:
            assert resp.status == 200 and resp.content_type == "text/event-stream"
            events = await read_events(resp)
        downloads = [e for e in events if e["type"] == "download"]
        assert downloads, events
        progress = [e["progress"] for e in downloads]
        assert progress == sorted(progress) and progress[-1] == 100
        assert downloads[-1]["downloaded_mb"] == downloads[-1]["size_mb"] > 1
        assert [e["type"] for e in events[len(downloads):]] == ["ready", "done"]
        _, after = await client.get("/api/voice/status")
        assert after["loaded"] is True


@pytest.mark.parametrize("container", ["wav", "webm"])
async def test_recognition_returns_the_spoken_words(backend, tmp_path, container):
    recording = speech_wav(tmp_path / "speech.wav")
    if container == "webm":
        recording = to_webm(recording, tmp_path / "speech.webm")
    form = aiohttp.FormData()
    form.add_field("file", recording.read_bytes(), filename=f"voice.{container}")
    form.add_field("language", "en-US")
    async with new_session() as session:
        async with session.post(backend.base + "/api/voice/stt", data=form, headers=desktop_headers(backend)) as resp:
            body = await resp.json()
    assert resp.status == 200, body
    assert body["text"] == PHRASE
    assert body["language"] == "en-US" and body["duration_s"] > 0.5


@pytest.mark.parametrize(
    "fields, status, code",
    [
        ({"file": b"this is not audio"}, 400, "VAL_3002"),
        ({"language": "en-US", "notes": b"a file under another name"}, 400, "VAL_3001"),
    ],
)
async def test_recognition_refuses_what_it_cannot_read(backend, fields, status, code):
    form = aiohttp.FormData()
    for name, value in fields.items():
        form.add_field(name, value, filename="voice.webm") if isinstance(value, bytes) else form.add_field(name, value)
    async with new_session() as session:
        async with session.post(backend.base + "/api/voice/stt", data=form, headers=desktop_headers(backend)) as resp:
            body = await resp.json()
    assert (resp.status, body["error"]) == (status, code)


async def test_voice_endpoints_need_a_session(backend):
    async with new_session() as session:
        async with session.get(backend.base + "/api/voice/status") as resp:
            assert resp.status == 401


def room_noise(seconds, seed=7):
    """A quiet room as a microphone hears it: noise about 60 dB below full scale.
    Digital silence is something no microphone sends."""
    rnd = random.Random(seed)
    count = int(RATE * seconds)
    return struct.pack(f"<{count}h", *(rnd.randint(-30, 30) for _ in range(count)))


def frames_of(pcm):
    step = BLOCK * 2
    return [base64.b64encode(pcm[i : i + step]).decode() for i in range(0, len(pcm), step)]


async def until(ws, accept, timeout=30):
    seen = []
    while True:
        frame = await receive(ws, timeout)
        seen.append(frame)
        if accept(frame):
            return seen


def is_event(name):
    return lambda f: f["type"] == "voice_event" and f["event"] == name


async def test_conversation_hears_answers_and_yields_to_the_user(backend, tmp_path):
    speech = to_raw(speech_wav(tmp_path / "speech.wav"), RATE)
    silence = room_noise(1)
    async with new_session() as session:
        ws, _ = await open_socket(session, backend)
        await ws.send_json({"type": "voice_start", "voice": "alloy", "session": "s1", "locale": "en"})
        assert await receive(ws, 30) == {"type": "voice_started", "session": "s1"}

        for audio in frames_of(silence + speech + silence):
            await ws.send_json({"type": "voice_audio", "session": "s1", "audio": audio})
        turn = await until(ws, lambda f: f["type"] == "voice_response_audio")
        assert all(f["session"] == "s1" for f in turn)
        kinds = [f.get("event", f["type"]) for f in turn]
        assert kinds.index("user_speaking") < kinds.index("user_stopped") < kinds.index("voice_transcript")
        transcript = next(f for f in turn if f["type"] == "voice_transcript")
        assert (transcript["text"], transcript["is_final"]) == (PHRASE, True)
        answer = "".join(f["text"] for f in turn if f["type"] == "voice_response_text")
        assert answer.startswith(f"I heard you say {PHRASE}.")
        first_audio = base64.b64decode(turn[-1]["audio"])
        assert len(first_audio) % 2 == 0
        samples = [int.from_bytes(first_audio[i : i + 2], "little", signed=True) for i in range(0, len(first_audio), 2)]
        assert math.sqrt(sum(s * s for s in samples) / len(samples)) > 100  # speech, not silence

        # Talking over the answer stops it: no answer audio follows the user's speech.
        for audio in frames_of(speech[: RATE * 2]):  # its first second
            await ws.send_json({"type": "voice_audio", "session": "s1", "audio": audio})
        await until(ws, is_event("user_speaking"))
        for audio in frames_of(silence):
            await ws.send_json({"type": "voice_audio", "session": "s1", "audio": audio})
        after_barge_in = await until(ws, is_event("user_stopped"))
        assert not [f for f in after_barge_in if f["type"] == "voice_response_audio"]

        await ws.send_json({"type": "voice_stop", "session": "s1"})
        ended = await until(ws, lambda f: f["type"] == "voice_ended")
        assert f"User: {PHRASE}" in ended[-1]["transcript"]
        await ws.close()


async def test_conversation_frames_out_of_session_are_harmless(backend):
    async with new_session() as session:
        ws, _ = await open_socket(session, backend)
        await ws.send_json({"type": "voice_start", "voice": "alloy", "session": "s2", "locale": "en"})
        assert (await receive(ws, 30))["type"] == "voice_started"
        # Audio of another session is dropped without a word; broken audio gets an error.
        await ws.send_json({"type": "voice_audio", "session": "other", "audio": "AAAA"})
        await ws.send_json({"type": "voice_audio", "session": "s2", "audio": "not base64!"})
        error = await receive(ws)
        assert (error["type"], error["error"]) == ("error", "VAL_3002")
        # A new start ends the running session first.
        await ws.send_json({"type": "voice_start", "voice": "alloy", "session": "s3", "locale": "en"})
        assert await receive(ws) == {"type": "voice_ended", "session": "s2", "transcript": ""}
        assert await receive(ws) == {"type": "voice_started", "session": "s3"}
        await ws.send_json({"type": "voice_stop", "session": "s3"})
        assert (await receive(ws))["type"] == "voice_ended"
        await ws.send_json({"type": "ping"})
        assert await receive(ws) == {"type": "pong"}
        await ws.close()
