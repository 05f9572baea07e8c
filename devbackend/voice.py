"""Voice: speech recognition with pocketsphinx, speech with espeak-ng, and the
real-time voice conversation over the realtime channel.

Recognition runs on 16 kHz mono 16-bit PCM. Uploaded recordings (WebM/Opus,
MP4, WAV, …) are decoded by GStreamer; the conversation's 24 kHz PCM is
resampled by sox. Every external program is started with an argument list.
"""

import array
import asyncio
import base64
import binascii
import json
import logging
import math
import os
import shutil
import tempfile
import threading
import time

from aiohttp import web

from errors import ApiError, check_declared_length, read_field, read_part

log = logging.getLogger("devbackend")

MODEL_NAME = "pocketsphinx-en-us"
STT_RATE = 16_000
VOICE_RATE = 24_000
MAX_UPLOAD_BYTES = 8 * 1024 * 1024
DECODE_TIMEOUT_S = 30
SETUP_CHUNK = 256 * 1024

# The conversation's turn taking: speech above the level starts an utterance,
# this much quiet ends it.
SPEECH_LEVEL = 0.02
END_OF_UTTERANCE_S = 0.7
PRE_ROLL_S = 0.3
MAX_UTTERANCE_S = 15
# Answer audio goes out in slices a little faster than real time, so the
# client's queue never runs dry and a barge-in can stop what is not yet sent.
ANSWER_SLICE_S = 0.2
ANSWER_PACE = 0.75


def _model_dir():
    try:
        import pocketsphinx  # noqa: PLC0415 (optional package)
    except ImportError:
        return None
    path = pocketsphinx.get_model_path()
    return path if os.path.isdir(os.path.join(path, "en-us")) else None


class Recognizer:
    """One pocketsphinx decoder shared by every request (it is not thread-safe)."""

    def __init__(self):
        self.model_dir = _model_dir()
        self.decoder = None
        self._decode_lock = threading.Lock()
        self._load_lock = asyncio.Lock()

    @property
    def available(self):
        return self.model_dir is not None

    def model_files(self):
        files = []
        for root, _, names in os.walk(self.model_dir):
            files.extend(os.path.join(root, n) for n in sorted(names))
        return files

    def _build(self):
        from pocketsphinx import Decoder  # noqa: PLC0415

        config = Decoder.default_config()
        config.set_string("-hmm", os.path.join(self.model_dir, "en-us"))
        config.set_string("-lm", os.path.join(self.model_dir, "en-us.lm.bin"))
        config.set_string("-dict", os.path.join(self.model_dir, "cmudict-en-us.dict"))
        config.set_string("-logfn", os.devnull)
        # Each utterance is normalised on its own: with the default live
        # normalisation one caller's audio would shape how the next is heard.
        config.set_string("-cmn", "batch")
        return Decoder(config)

    async def ensure_loaded(self):
        if not self.available:
            raise ApiError(503, "VOICE_8007", "no speech model is installed (pocketsphinx-en-us)")
        async with self._load_lock:
            if self.decoder is None:
                self.decoder = await asyncio.to_thread(self._build)

    def _decode(self, pcm16k):
        with self._decode_lock:
            self.decoder.start_utt()
            self.decoder.process_raw(pcm16k, False, True)
            self.decoder.end_utt()
            hyp = self.decoder.hyp()
            return hyp.hypstr.strip() if hyp else ""

    async def transcribe(self, pcm16k):
        await self.ensure_loaded()
        if not pcm16k:
            return ""
        return await asyncio.to_thread(self._decode, pcm16k)


async def _run(argv, data=None, timeout=DECODE_TIMEOUT_S):
    proc = await asyncio.create_subprocess_exec(
        *argv,
        stdin=asyncio.subprocess.PIPE if data is not None else asyncio.subprocess.DEVNULL,
        stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.PIPE,
    )
    try:
        out, err = await asyncio.wait_for(proc.communicate(data), timeout)
    except (asyncio.TimeoutError, asyncio.CancelledError):
        proc.kill()
        await proc.wait()
        raise
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {err.decode('utf-8', 'replace').strip()[:300]}")
    return out


async def decode_recording(data):
    """Any recording GStreamer can read → 16 kHz mono 16-bit PCM."""
    if not shutil.which("gst-launch-1.0"):
        raise ApiError(503, "VOICE_8007", "GStreamer (gst-launch-1.0) is needed to read recordings")
    with tempfile.TemporaryDirectory(prefix="zorvi-stt-") as tmp:
        source = os.path.join(tmp, "in")
        target = os.path.join(tmp, "out.raw")
        with open(source, "wb") as f:
            f.write(data)
        try:
            await _run(
                [
                    "gst-launch-1.0", "-q",
                    "filesrc", f"location={source}", "!", "decodebin", "!", "audioconvert", "!",
                    "audioresample", "!", f"audio/x-raw,format=S16LE,rate={STT_RATE},channels=1", "!",
                    "filesink", f"location={target}",
                ]
            )
        except (RuntimeError, asyncio.TimeoutError) as err:
            log.info("a recording could not be decoded: %s", err)
            raise ApiError(400, "VAL_3002", "the recording could not be decoded", field="file") from None
        with open(target, "rb") as f:
            return f.read()


async def resample_24k_to_16k(pcm):
    # No dither: it is random noise, harmless to a listener but enough to tip
    # the recogniser between two readings of the same recording.
    return await _run(
        ["sox", "-D", "-t", "raw", "-r", str(VOICE_RATE), "-e", "signed-integer", "-b", "16", "-c", "1", "-",
         "-t", "raw", "-r", str(STT_RATE), "-e", "signed-integer", "-b", "16", "-c", "1", "-"],
        pcm,
    )


def espeak_voice(locale):
    lang = (locale or "").lower()
    if lang.startswith("zh"):
        return "cmn"
    if lang.startswith("ja"):
        return "ja"
    return "en-us"


async def synthesize(text, locale="en"):
    """Speech for `text` as 24 kHz mono 16-bit PCM (the text goes in on standard input)."""
    wav = await _run(["espeak-ng", "-v", espeak_voice(locale), "--stdout"], text.encode("utf-8"))
    return await _run(
        ["sox", "-t", "wav", "-", "-t", "raw", "-r", str(VOICE_RATE), "-e", "signed-integer", "-b", "16",
         "-c", "1", "-"],
        wav,
    )


def level(pcm):
    """Root mean square of 16-bit samples, 0..1."""
    samples = array.array("h")
    samples.frombytes(pcm[: len(pcm) - len(pcm) % 2])
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768


def answer_for(heard):
    if not heard:
        return "Sorry, I did not catch that. Please say it again."
    return f"I heard you say {heard}. This is the development backend speaking: it repeats what it hears."


# HTTP: status, model set-up, transcription

def _user(request):
    return request.app["auth"].current_user(request)


async def voice_status(request):
    _user(request)
    rec = request.app["recognizer"]
    return web.json_response(
        {
            "enabled": rec.available,
            "engine": "local",
            "available": rec.available,
            "model": MODEL_NAME,
            "loaded": rec.decoder is not None,
            # The model comes with the system's packages; only loading is left.
            "cached": False,
        }
    )


async def stt_setup(request):
    """Reads the model files (reported as a download) and loads the decoder, as a stream."""
    _user(request)
    rec = request.app["recognizer"]
    response = web.StreamResponse(headers={"Content-Type": "text/event-stream", "Cache-Control": "no-cache"})
    await response.prepare(request)

    async def event(obj):
        await response.write(f"data: {json.dumps(obj)}\n\n".encode())

    try:
        if not rec.available:
            await event({"type": "error", "message": "no speech model is installed (pocketsphinx-en-us)"})
        else:
            files = rec.model_files()
            total = sum(os.path.getsize(f) for f in files) or 1
            done = 0
            for path in files:
                with open(path, "rb") as f:
                    while chunk := await asyncio.to_thread(f.read, SETUP_CHUNK * 16):
                        done += len(chunk)
                        await event(
                            {
                                "type": "download",
                                "model": MODEL_NAME,
                                "progress": round(100 * done / total, 1),
                                "size_mb": round(total / 1e6, 1),
                                "downloaded_mb": round(done / 1e6, 1),
                            }
                        )
            await rec.ensure_loaded()
            await event({"type": "ready", "model": MODEL_NAME})
        await event({"type": "done"})
    except ApiError as err:
        await event({"type": "error", "message": err.message})
        await event({"type": "done"})
    except ConnectionError:
        pass
    return response


async def stt(request):
    _user(request)
    if not request.content_type.startswith("multipart/"):
        raise ApiError(400, "VAL_3002", "send the recording as multipart form data", field="file")
    too_large = ApiError(413, "VAL_3003", "the recording is too large", field="file")
    check_declared_length(request, MAX_UPLOAD_BYTES, too_large)
    data = None
    language = "auto"
    reader = await request.multipart()
    while (part := await reader.next()) is not None:
        if part.name == "file":
            data = await read_part(part, MAX_UPLOAD_BYTES, too_large)
        elif part.name == "language":
            language = (await read_field(part))[:20]
    if not data:
        raise ApiError(400, "VAL_3001", "missing field: file", field="file")
    rec = request.app["recognizer"]
    pcm = await decode_recording(data)
    started = time.monotonic()
    text = await rec.transcribe(pcm)
    return web.json_response(
        {
            "text": text,
            "language": language,
            "model": MODEL_NAME,
            "duration_s": round(len(pcm) / 2 / STT_RATE, 2),
            "processing_s": round(time.monotonic() - started, 2),
        }
    )


# The real-time voice conversation

class VoiceSession:
    def __init__(self, conn, session_id, locale):
        self.conn = conn
        self.id = session_id
        self.locale = locale
        self.recognizer = conn.app["recognizer"]
        self.speaking = False
        self.utterance = bytearray()
        self.pre_roll = bytearray()
        self.quiet_s = 0.0
        self.turns = 0
        self.transcript = []
        self.answer = None  # the task that speaks the current answer
        self.tasks = set()

    async def send(self, kind, **fields):
        await self.conn.send({"type": kind, "session": self.id, **fields})

    def _spawn(self, coro):
        task = asyncio.create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task

    async def audio(self, pcm):
        seconds = len(pcm) / 2 / VOICE_RATE
        loud = level(pcm) > SPEECH_LEVEL
        if not self.speaking:
            if not loud:
                self.pre_roll = (self.pre_roll + pcm)[-int(PRE_ROLL_S * VOICE_RATE) * 2 :]
                return
            self.speaking = True
            self.quiet_s = 0.0
            self.utterance = bytearray(self.pre_roll)
            self.pre_roll = bytearray()
            if self.answer and not self.answer.done():
                self.answer.cancel()  # the user talks over the answer
            await self.send("voice_event", event="user_speaking")
        self.utterance += pcm
        self.quiet_s = 0.0 if loud else self.quiet_s + seconds
        too_long = len(self.utterance) / 2 / VOICE_RATE >= MAX_UTTERANCE_S
        if self.quiet_s >= END_OF_UTTERANCE_S or too_long:
            self.speaking = False
            utterance, self.utterance = bytes(self.utterance), bytearray()
            await self.send("voice_event", event="user_stopped")
            self.turns += 1
            self._spawn(self.respond(utterance, self.turns))

    async def respond(self, utterance, turn):
        try:
            heard = await self.recognizer.transcribe(await resample_24k_to_16k(utterance))
        except (ApiError, RuntimeError, asyncio.TimeoutError) as err:
            await self.send("voice_event", event="error", message=f"recognition failed: {err}")
            return
        await self.send("voice_transcript", item=f"user-{turn}", text=heard, is_final=True)
        if heard:
            self.transcript.append(f"User: {heard}")
        reply = answer_for(heard)
        self.transcript.append(f"Assistant: {reply}")
        if self.answer and not self.answer.done():
            self.answer.cancel()
        self.answer = self._spawn(self.speak(reply, f"answer-{turn}"))

    async def speak(self, reply, item):
        words = reply.split(" ")
        for index, word in enumerate(words):
            await self.send("voice_response_text", item=item, text=word if index == 0 else " " + word)
        try:
            pcm = await synthesize(reply, self.locale)
        except (RuntimeError, asyncio.TimeoutError, FileNotFoundError) as err:
            await self.send("voice_event", event="error", message=f"speech synthesis failed: {err}")
            return
        step = int(ANSWER_SLICE_S * VOICE_RATE) * 2
        for start in range(0, len(pcm), step):
            await self.send("voice_response_audio", audio=base64.b64encode(pcm[start : start + step]).decode())
            await asyncio.sleep(ANSWER_SLICE_S * ANSWER_PACE)

    async def close(self):
        tasks = list(self.tasks)
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)


def _sessions(conn):
    return conn.app["voice_sessions"]


def _session_field(frame):
    session = frame.get("session")
    if not isinstance(session, str) or not session or len(session) > 100:
        raise ApiError(400, "VAL_3002", "session must be a non-empty text of at most 100 characters", field="session")
    return session


async def _end(conn, session, *, notify):
    if _sessions(conn).get(conn) is session:
        del _sessions(conn)[conn]
    await session.close()
    if notify:
        await session.send("voice_ended", transcript="\n".join(session.transcript))


async def voice_start(conn, frame):
    session_id = _session_field(frame)
    locale = frame.get("locale") if isinstance(frame.get("locale"), str) else "en"
    previous = _sessions(conn).get(conn)
    if previous:
        await _end(conn, previous, notify=True)
    rec = conn.app["recognizer"]
    try:
        await rec.ensure_loaded()
    except ApiError as err:
        await conn.send({"type": "voice_error", "session": session_id, "error": err.code, "message": err.message})
        return
    _sessions(conn)[conn] = VoiceSession(conn, session_id, locale[:20])
    await conn.send({"type": "voice_started", "session": session_id})


async def voice_audio(conn, frame):
    session_id = _session_field(frame)
    session = _sessions(conn).get(conn)
    if session is None or session.id != session_id:
        return  # audio still in flight after a stop
    audio = frame.get("audio")
    try:
        pcm = base64.b64decode(audio, validate=True) if isinstance(audio, str) else None
    except (binascii.Error, ValueError):
        pcm = None
    if pcm is None or len(pcm) % 2:
        raise ApiError(400, "VAL_3002", "audio must be Base64 of 16-bit PCM", field="audio")
    await session.audio(pcm)


async def voice_stop(conn, frame):
    session_id = _session_field(frame)
    session = _sessions(conn).get(conn)
    if session is None or session.id != session_id:
        await conn.send({"type": "voice_ended", "session": session_id})
        return
    await _end(conn, session, notify=True)


async def _connection_closed(conn):
    session = _sessions(conn).pop(conn, None)
    if session:
        await session.close()


def add_routes(app):
    app["recognizer"] = Recognizer()
    app["voice_sessions"] = {}  # connection -> its one voice session
    app.setdefault("ws_handlers", {}).update(
        {"voice_start": voice_start, "voice_audio": voice_audio, "voice_stop": voice_stop}
    )
    app.setdefault("ws_close_hooks", []).append(_connection_closed)
    app.router.add_get("/api/voice/status", voice_status)
    app.router.add_post("/api/voice/stt/setup", stt_setup)
    app.router.add_post("/api/voice/stt", stt)
