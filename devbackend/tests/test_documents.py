"""Document uploads (with failures chosen by file name), attachments and context compression."""

import aiohttp
import pytest

from helpers import new_session, signed_in_client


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
