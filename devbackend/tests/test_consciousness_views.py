"""The entity's other faces: birth stages, growth that moves with answered will actions, decisions and
summaries shared by the installation, administrator-only routes, real system figures and image analysis
with its own 20 MiB upload limit."""

import base64
import struct
import sys
import zlib
from pathlib import Path

import pytest

from helpers import Backend, Client, new_session, open_socket, signed_in_client
from test_accounts import add_user, login
from test_consciousness import frame_of

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import consciousness_growth  # noqa: E402
import consciousness_oversight  # noqa: E402
import consciousness_perception  # noqa: E402


def png(width, height, rgb):
    """A real RGB PNG of one colour, rows unfiltered."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def data_url(data, mime="image/png"):
    return f"data:{mime};base64," + base64.b64encode(data).decode()


@pytest.fixture(scope="module")
def views_backend(tmp_path_factory, dist):
    app_dir = tmp_path_factory.mktemp("views")
    assert add_user(app_dir, "sam", "staff", "staff-pass").returncode == 0
    server = Backend(app_dir, env={"ZORVI_DEVBACKEND_DIST": str(dist), "ZORVI_DEVBACKEND_WILL_S": "0.3",
                                   "ZORVI_DEVBACKEND_MOOD_TICK_S": "0", "ZORVI_DEVBACKEND_PROACTIVE_S": "0"})
    yield server
    server.stop()


async def staff_client(session, backend):
    status, tokens = await login(session, backend, "sam", "staff-pass")
    assert status == 200
    return Client(session, backend, tokens["access_token"])


@pytest.mark.parametrize("dimension, count, level, progress", [
    ("understanding", 0, 0, 0.0), ("understanding", 1, 1, 0.0), ("understanding", 6, 2, 0.449),
    ("understanding", 400, 5, 0.0), ("loyalty", 50, 2, 0.5), ("loyalty", 100, 5, 0.0), ("capability", -3, 0, 0.0),
])
def test_levels_follow_counts(dimension, count, level, progress):
    assert consciousness_growth.level_of(dimension, count) == (level, progress)


def test_image_analysis_reads_size_and_colour_from_the_bytes():
    result = consciousness_perception.analyse_image(png(6, 3, (250, 10, 10)), "image/png")
    assert (result["width"], result["height"]) == (6, 3)
    assert result["dominant_colours"] == [{"colour": "#f00000", "share": 1.0}]
    assert "landscape" in result["tags"]
    unknown = consciousness_perception.analyse_image(b"not an image", "image/png")
    assert unknown["width"] is None and unknown["dominant_colours"] == []


async def test_birth_then_growth_decisions_and_wisdom_follow_answered_actions(views_backend):
    async with new_session() as session:
        admin = await signed_in_client(session, views_backend)
        staff = await staff_client(session, views_backend)
        status, born = await admin.post("/api/consciousness/birth", {"master_name": "Ada"})
        assert status == 200 and born["stages_completed"] == [
            "identity_creation", "first_thought", "initial_learning", "growth_init", "oath_and_values"]
        _, before = await admin.get("/api/evolution/capability")
        ws, _ = await open_socket(session, views_backend, admin.token)
        for _ in range(2):
            request = await frame_of(ws, "will_approval_request")
            assert (await admin.post(f"/api/consciousness/will/approve/{request['action_id']}"))[0] == 200
        await ws.close()

        _, after = await admin.get("/api/evolution/capability")
        assert after["count"] == before["count"] + 2 and after["level"] >= 1
        _, board = await admin.get("/api/consciousness-dashboard")
        assert list(board["growth"]["scores"]) == list(consciousness_growth.DIMENSIONS)
        assert board["growth"]["scores"]["capability"] > 0
        assert board["perception"]["touch"]["monitoring"] is True
        _, history = await admin.get("/api/evolution/history")
        assert any(h["dimension"] == "capability" and h["event_type"] == "level_up" for h in history["history"])
        _, milestones = await admin.get("/api/evolution/milestones/achieved")
        assert "first_deed" in [m["id"] for m in milestones["milestones"]]
        _, wisdom = await admin.get("/api/consciousness/wisdom?limit=10")
        assert wisdom and wisdom[0]["times_applied"] >= 1 and wisdom[0]["wisdom"]

        # decisions and summaries are the installation's: staff read them but cannot change them
        status, decisions = await staff.get("/api/consciousness/decisions?limit=15")
        assert status == 200 and decisions[0]["decision"] == "approved_by_master"
        first = decisions[0]["id"]
        assert (await staff.delete(f"/api/consciousness/decisions/{first}"))[0] == 403
        assert (await staff.post("/api/consciousness/daily-summary/generate"))[0] == 403
        assert (await admin.delete(f"/api/consciousness/decisions/{first}"))[0] == 200
        _, decisions = await staff.get("/api/consciousness/decisions?limit=15")
        assert first not in [d["id"] for d in decisions]
        assert (await admin.delete(f"/api/consciousness/decisions/{first}"))[0] == 404


async def test_pause_freezes_and_reset_needs_confirmation(views_backend):
    async with new_session() as session:
        admin = await signed_in_client(session, views_backend)
        assert (await admin.post("/api/evolution/pause", {}))[0] == 200
        _, frozen = await admin.get("/api/evolution/capability")
        ws, _ = await open_socket(session, views_backend, admin.token)
        request = await frame_of(ws, "will_approval_request")
        await admin.post(f"/api/consciousness/will/approve/{request['action_id']}")
        await ws.close()
        assert (await admin.get("/api/evolution/capability"))[1] == frozen
        assert (await admin.post("/api/evolution/resume", {}))[0] == 200
        assert (await admin.get("/api/evolution/capability"))[1]["count"] == frozen["count"] + 1

        assert (await admin.post("/api/evolution/reset", {}))[0] == 400
        assert (await admin.post("/api/evolution/reset", {"confirm": True}))[0] == 200
        _, profile = await admin.get("/api/evolution/profile")
        assert all(d["count"] == 0 for name, d in profile["dimensions"].items() if name != "loyalty")
        assert (await admin.get("/api/evolution/history"))[1] == {"history": [], "count": 0}


async def test_administrator_routes_refuse_staff_and_shared_routes_answer(views_backend):
    async with new_session() as session:
        staff = await staff_client(session, views_backend)
        for path in ("/api/evolution/profile", "/api/evolution/insights?days=7", "/api/consciousness/wisdom"):
            assert (await staff.get(path))[0] == 403, path
        assert (await staff.post("/api/evolution/reset", {"confirm": True}))[0] == 403
        status, system = await staff.get("/api/perception/touch/system")
        assert status == 200
        assert all(0 <= system[k] <= 100 for k in ("cpu_percent", "memory_percent", "disk_percent"))
        assert system["cpu_count"] >= 1


async def test_vision_upload_is_analysed_and_limited_to_twenty_mebibytes(views_backend):
    async with new_session() as session:
        staff = await staff_client(session, views_backend)
        status, result = await staff.post("/api/perception/vision/analyze", {"image": data_url(png(4, 4, (0, 0, 255)))})
        assert status == 200 and result["width"] == 4 and result["dominant_colours"][0]["colour"] == "#0000f0"
        _, recent = await staff.get("/api/perception/vision/recent")
        assert recent["results"][0]["id"] == result["id"]
        _, memory = await staff.get("/api/perception/vision/memory")
        assert memory["entries"] == 1

        limit = consciousness_perception.MAX_IMAGE_BYTES
        big = png(2, 2, (1, 2, 3)).ljust(limit, b"\0")  # exactly the limit: accepted, above the app default
        status, result = await staff.post("/api/perception/vision/analyze", {"image": data_url(big)})
        assert status == 200 and result["bytes"] == limit
        status, refused = await staff.post("/api/perception/vision/analyze", {"image": data_url(big + b"\0\0\0\0")})
        assert status == 413 and refused["error"] == "VAL_3003"
        for image in ("http://example.com/a.png", "data:image/png;base64,@@@"):
            assert (await staff.post("/api/perception/vision/analyze", {"image": image}))[0] == 400
        # other routes keep the default limit
        admin = await signed_in_client(session, views_backend)
        status, _ = await admin.put("/api/consciousness/settings", raw=b"{" + b" " * (9 * 1024 * 1024) + b"}")
        assert status == 413


@pytest.mark.parametrize("text, risk", [
    ("Plain advice with no claims.", 0.0),
    ("In 1969 about 40 % of people agreed, according to a survey.", 0.9),
    ("This always works.", 0.15),
])
def test_claim_risk_follows_unverifiable_claims(text, risk):
    assert consciousness_oversight.claim_risk(text) == risk


async def test_hallucination_settings_are_read_by_all_and_changed_by_administrators(views_backend):
    async with new_session() as session:
        admin = await signed_in_client(session, views_backend)
        staff = await staff_client(session, views_backend)
        assert (await staff.get("/api/hallucination/settings"))[1] == {"sensitivity": 0.5, "auto_correct": False}
        assert (await staff.put("/api/hallucination/settings", {"sensitivity": 0.9}))[0] == 403
        for bad in ({"sensitivity": 2}, {"sensitivity": True}, {"unknown": 1}):
            assert (await admin.put("/api/hallucination/settings", bad))[0] == 400
        status, saved = await admin.put("/api/hallucination/settings", {"sensitivity": 0.8})
        assert status == 200 and saved["settings"]["sensitivity"] == 0.8
        assert (await staff.get("/api/hallucination/settings"))[1]["sensitivity"] == 0.8
        status, stats = await staff.get("/api/hallucination/stats")
        assert status == 200 and stats["total_detections"] == 0 and stats["accuracy_rate"] == 1.0
        assert (await staff.get("/api/hallucination/domain-risk"))[1] == {}


async def test_loyalty_is_computed_from_feedback_and_its_details_are_for_administrators(views_backend):
    async with new_session() as session:
        admin = await signed_in_client(session, views_backend)
        staff = await staff_client(session, views_backend)
        for rating, comment in ((10, "great"), (3, "slow"), (9, "")):
            assert (await staff.post("/api/loyalty/feedback", {"rating": rating, "comment": comment}))[0] == 200
        for bad in ({"rating": 11}, {"rating": "9"}, {"rating": True}):
            assert (await staff.post("/api/loyalty/feedback", bad))[0] == 400
        status, board = await staff.get("/api/loyalty/dashboard")
        assert status == 200 and board["nps_score"] == 33.3  # two promoters, one detractor
        assert [f["score"] for f in board["recent_feedback"][:3]] == [9, 3, 10]
        assert 0 <= board["overall_score"] <= 100 and 0 <= board["retention_rate"] <= 1
        for path in ("/api/loyalty/at-risk", "/api/loyalty/segments"):
            assert (await staff.get(path))[0] == 403
        assert (await staff.post("/api/loyalty/user/1/intervene"))[0] == 403
        _, segments = await admin.get("/api/loyalty/segments")
        assert sum(s["count"] for s in segments["segments"].values()) >= 2
        assert (await admin.post("/api/loyalty/user/1/intervene"))[0] == 200
        assert (await admin.post("/api/loyalty/user/999999/intervene"))[0] == 404


async def test_reflections_are_written_from_stored_data_listed_and_deleted(views_backend):
    async with new_session() as session:
        admin = await signed_in_client(session, views_backend)
        staff = await staff_client(session, views_backend)
        assert (await staff.get("/api/self/profile"))[0] == 403
        assert (await staff.post("/api/self/reflect", {"depth": "normal"}))[0] == 403
        _, before = await admin.get("/api/self/profile")
        status, made = await admin.post("/api/self/reflect", {"depth": "normal"})
        assert status == 200 and "will actions answered" in made["what_happened"]
        assert (await admin.post("/api/self/reflect", {"depth": "bottomless"}))[0] == 400
        _, listed = await admin.get("/api/self/reflections")
        assert listed["reflections"][0]["id"] == made["id"]
        _, after = await admin.get("/api/self/profile")
        assert after["awareness_level"] > before["awareness_level"]
        assert (await admin.delete(f"/api/self/reflections/{made['id']}"))[0] == 200
        assert (await admin.delete(f"/api/self/reflections/{made['id']}"))[0] == 404
        _, emotions = await admin.get("/api/self/emotions")
        assert set(emotions["state"]) >= {"confidence", "curiosity", "caution", "engagement"}
        _, report = await admin.get("/api/self/evolution-report")
        assert report["stage"] in ("nascent", "growing", "mature", "evolved") and len(report["improvements"]) == 2
