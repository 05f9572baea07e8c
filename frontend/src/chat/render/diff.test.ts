import { describe, expect, it } from 'vitest';
import { DIFF_MAX_LINES, buildDiff, parseUnifiedDiff } from './diff';

describe('diff blocks', () => {
  it('splits a unified diff into its old and new texts', () => {
    const text = '--- a/x.py\n+++ b/x.py\n@@ -1,3 +1,3 @@\n keep\n-old\n+new\n+added\nbare line\n';
    expect(parseUnifiedDiff(text)).toEqual({
      oldText: 'keep\nold\nbare line',
      newText: 'keep\nnew\nadded\nbare line',
    });
  });

  it('counts changes, numbers lines and pads the split view before each unchanged run', () => {
    const model = buildDiff('a\nb\nc\nd', 'a\nB\nB2\nc\nd\ne');
    expect(model).not.toBeNull();
    const { added, removed, unified, left, right } = model!;
    expect([added, removed]).toEqual([3, 1]);
    expect(unified.map((r) => [r.kind, r.oldNumber, r.newNumber, r.text])).toEqual([
      ['same', 1, 1, 'a'],
      ['removed', 2, null, 'b'],
      ['added', null, 2, 'B'],
      ['added', null, 3, 'B2'],
      ['same', 3, 4, 'c'],
      ['same', 4, 5, 'd'],
      ['added', null, 6, 'e'],
    ]);
    expect(left.map((r) => r.kind)).toEqual(['same', 'removed', 'empty', 'same', 'same', 'empty']);
    expect(right.map((r) => r.kind)).toEqual(['same', 'added', 'added', 'same', 'same', 'added']);
    expect(left.map((r) => r.number)).toEqual([1, 2, null, 3, 4, null]);
  });

  it('gives up on texts over the size cap or too far apart instead of building a table', () => {
    const many = Array.from({ length: DIFF_MAX_LINES }, (_, i) => `line ${i}`).join('\n');
    expect(buildDiff(many, `${many}\nmore`)).toBeNull();
    const a = Array.from({ length: 1500 }, (_, i) => `a${i}`).join('\n');
    const b = Array.from({ length: 1500 }, (_, i) => `b${i}`).join('\n');
    expect(buildDiff(a, b)).toBeNull();
  });
});
