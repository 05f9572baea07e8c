"""Document uploads (with failures chosen by file name), attachments and context compression."""

import asyncio

import aiohttp
import pytest

from helpers import Backend, new_session, signed_in_client


async def upload(session, client, name, conv_id=None, data=b"hello"):
    form = aiohttp.FormData()
    form.add_field("file", data, filename=name, content_type="text/plain")
    if conv_id is not None:
        form.add_field("conversation_id", str(conv_id))
    headers = client.headers("POST")
    async with session.post(client.backend.base + "/api/documents/upload", data=form, headers=headers) as resp:
        return resp.status, await resp.json()


async def test_upload_lists_downloads_and_reanalyzes(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        await session.get(backend.base + "/api/health")
        conv_id = (await client.post("/api/conversations", {"title": "docs"}))[1]["id"]
        status, body = await upload(session, client, "notes.txt", conv_id, b"some notes")
        assert status == 200 and isinstance(body["document_id"], int) and body["filename"] == "notes.txt"
        _, listed = await client.get(f"/api/conversations/{conv_id}/attachments")
        assert [(a["id"], a["original_name"], a["size"]) for a in listed] == [(body["document_id"], "notes.txt", 10)]
        async with session.get(
            f"{backend.base}/api/attachments/{body['document_id']}/download", headers=client.headers("GET")
        ) as resp:
            assert resp.status == 200 and await resp.read() == b"some notes"
        status, again = await client.post(f"/api/attachments/{body['document_id']}/reanalyze")
        assert status == 200 and again["analyses"] == 2


@pytest.mark.parametrize(
    "name, status, code",
    [
        ("fail-503-SRV_9001.txt", 503, "SRV_9001"),
        ("fail-400-DOC_7003.pdf", 400, "DOC_7003"),
        ("fail-429-RATE_4001.md", 429, "RATE_4001"),
    ],
)
async def test_failures_chosen_by_file_name(backend, name, status, code):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        await session.get(backend.base + "/api/health")
        got, body = await upload(session, client, name)
        assert (got, body["error"]) == (status, code)


async def test_upload_without_document_id_and_for_a_foreign_conversation(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        await session.get(backend.base + "/api/health")
        status, body = await upload(session, client, "fail-nodoc.txt")
        assert status == 200 and "document_id" not in body
        status, body = await upload(session, client, "a.txt", 999_999)
        assert (status, body["error"]) == (404, "CHAT_6001")


async def test_compress_counts_and_shrinks_the_history(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        conv_id = (await client.post("/api/conversations", {"title": "long"}))[1]["id"]
        # A turn through the fallback endpoint gives the conversation a history to compress.
        async with session.post(
            backend.base + "/api/chat",
            json={"message": "word " * 400, "conversation_id": conv_id, "stream": True},
            headers=client.headers("POST"),
        ) as resp:
            await resp.read()
        _, before = await client.get(f"/api/conversations/{conv_id}/context-stats")
        assert before["breakdown"]["history"] > 0
        status, body = await client.post(f"/api/conversations/{conv_id}/compress")
        stats = body["context_stats"]
        assert status == 200 and stats["compression_count"] == 1 and stats["compression_manual_count"] == 1
        assert stats["breakdown"]["history"] < before["breakdown"]["history"]
        _, after = await client.get(f"/api/conversations/{conv_id}/context-stats")
        assert after["compression_count"] == 1


def peak_resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        line = next(line for line in f if line.startswith("VmHWM:"))
    return int(line.split()[1]) / 1024


async def test_a_declared_length_over_the_limit_is_refused_before_the_body_is_read(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
    reader, writer = await asyncio.open_connection("127.0.0.1", backend.port)
    try:
        head = (
            "POST /api/documents/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Authorization: Bearer {client.token}\r\nOrigin: zorvi://localhost\r\n"
            "Content-Type: multipart/form-data; boundary=x\r\n"
            f"Content-Length: {300 * 1024 * 1024}\r\n\r\n--x\r\n"
        )
        # Only the head is sent: the answer must not wait for the 300 MB announced.
        writer.write(head.encode())
        await writer.drain()
        answer = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
        assert answer.startswith(b"HTTP/1.1 413 "), answer
    finally:
        writer.close()


async def test_a_300_mb_upload_without_a_declared_length_keeps_the_backend_small(tmp_path, dist):
    """Sent in chunks with no length, the upload is counted as it arrives and refused once
    past the limit; the backend never holds more than the limit of it."""
    server = Backend(tmp_path, env={"ZORVI_DEVBACKEND_DIST": str(dist)})
    size = 300 * 1024 * 1024
    chunk = b"x" * (1024 * 1024)
    boundary = "zorviboundary"
    head = (
        f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="big.bin"\r\n'
        "Content-Type: application/octet-stream\r\n\r\n"
    ).encode()
    sent = []

    async def body():
        yield head
        for _ in range(size // len(chunk)):
            sent.append(len(chunk))
            yield chunk
        yield f"\r\n--{boundary}--\r\n".encode()

    try:
        async with new_session() as session:
            client = await signed_in_client(session, server)
            await session.get(server.base + "/api/health")
            # The backend closes the connection of a refused upload; it must not go back to the pool.
            headers = {
                **client.headers("POST"),
                "Content-Type": f"multipart/form-data; boundary={boundary}",
                "Connection": "close",
            }
            try:
                async with session.post(server.base + "/api/documents/upload", data=body(), headers=headers) as resp:
                    status, answer = resp.status, await resp.json()
                assert (status, answer["error"], answer["params"]["limit_mb"]) == (413, "DOC_7009", 20)
            except aiohttp.ClientOSError:
                # The backend may close the connection while the rest is still being sent.
                pass
            assert sum(sent) > 20 * 1024 * 1024
            # The backend still answers, and never held much of the upload.
            assert (await client.get("/api/user"))[0] == 200
        assert peak_resident_mb(server.proc.pid) < 100
    finally:
        server.stop()
