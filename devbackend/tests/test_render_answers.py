"""The scripted answers that exercise the message renderer are reachable by their prompts."""

import sys

import pytest

from helpers import DEVBACKEND

sys.path.insert(0, str(DEVBACKEND))
from chat import ScriptedAnswers  # noqa: E402

SCRIPT = ScriptedAnswers(DEVBACKEND / "answers.json")


@pytest.mark.parametrize(
    "prompt, markers",
    [
        (
            "Please show the render showcase",
            ["```python", "```javascript", "```typescript", "```bash", "```go", "```rust", "```mermaid", "```diff",
             "- [x]", "| Language |", "![A remote picture"],
        ),
        ("show me a tool transcript", ["[工具呼叫: web_search]\n[工具結果: ", "[工具呼叫: read_file]\n[工具結果: line 1"]),
        (
            "run the injection test",
            ['class="code-run-btn"', "position:fixed", "<form", "javascript:", "onerror=", "evil.example/pixel.png",
             "</details>", "%%{init:"],
        ),
    ],
)
def test_renderer_answers_are_reachable(prompt, markers):
    reply = SCRIPT.reply(prompt, "en")
    assert all(marker in reply for marker in markers), [m for m in markers if m not in reply]


def test_a_long_tool_result_in_the_transcript_is_over_the_fold_limit():
    reply = SCRIPT.reply("tool transcript", "zh-TW")
    long_result = reply.split("[工具結果: ")[2].split("]\n")[0]
    assert len(long_result) > 120
