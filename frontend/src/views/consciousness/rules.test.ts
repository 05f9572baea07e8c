import { describe, expect, it } from 'vitest';
import {
  RADAR,
  birthCaption,
  energyPercent,
  growthStageOf,
  MAX_VISION_IMAGE_BYTES,
  dimensionFigures,
  domainRiskRows,
  historyText,
  imageAccepted,
  nextBirthProgress,
  riskLevel,
  riskPercent,
  radarPoints,
  scorePercent,
  scoreRows,
  skillProficiency,
} from './rules';
import { hourMinute, monthDayTime } from '../../components/timeFormat';

describe('dashboard rules', () => {
  it.each([
    ['nascent', 'nascent'],
    ['awakening', 'nascent'],
    ['adolescent', 'growing'],
    ['developing', 'growing'],
    ['adult', 'mature'],
    ['transcendent', 'evolved'],
    ['seed', 'nascent'],
    [undefined, 'nascent'],
  ])('maps the stage word %s to %s', (word, stage) => {
    expect(growthStageOf(word)).toBe(stage);
  });

  it.each([
    [0.85, 85],
    [85, 85],
    [1, 100],
    [150, 100],
    [-3, 0],
    [{ progress: 0.4 }, 40],
    [{ level: 3 }, 3],
    [{}, 0],
    ['n/a', 0],
  ])('shows the score %j as %i %', (value, percent) => {
    expect(scorePercent(value)).toBe(percent);
  });

  it('keeps only known dimensions in the order the object gives', () => {
    const rows = scoreRows({ loyalty: 0.5, empathy: 0.9, reasoning: 30 });
    expect(rows.map((r) => [r.name, r.percent, r.colour])).toEqual([
      ['loyalty', 50, 'rose'],
      ['reasoning', 30, 'blue'],
    ]);
  });

  it.each([
    [0, 0],
    [2, 40],
    ['5', 100],
    [7, 100],
    [undefined, 0],
    [NaN, 0],
    [Infinity, 0],
    ['x', 0],
  ])('draws the energy of level %s as %i %', (level, percent) => {
    expect(energyPercent(level)).toBe(percent);
  });

  it.each([
    [{ proficiency: 0.3, avg_rating: 2 }, 0.3],
    [{ avg_rating: 1.5 }, 0.75],
    [{ avg_rating: 4 }, 1],
    [{ usage_count: 30 }, 1],
    [{ usage_count: 5 }, 0.25],
    [{ usage_count: 0 }, 0],
    [{}, 0],
  ])('reads the proficiency of %j as %f', (skill, value) => {
    expect(skillProficiency(skill)).toBeCloseTo(value);
  });

  it('leaves the radar empty with two skills and draws the eight best of twelve', () => {
    expect(radarPoints([{ name: 'a' }, { name: 'b' }])).toBeNull();
    const twelve = Array.from({ length: 12 }, (_, i) => ({ name: `s${i}`, proficiency: i / 12 }));
    const points = radarPoints(twelve)!;
    expect(points.map((p) => p.name)).toEqual(['s11', 's10', 's9', 's8', 's7', 's6', 's5', 's4']);
  });

  it('puts the first spoke straight up and the others clockwise at equal angles', () => {
    const points = radarPoints([
      { name: 'up', proficiency: 1 },
      { name: 'right', proficiency: 0.5 },
      { name: 'down', proficiency: 0.4 },
      { name: 'left', proficiency: 0.2 },
    ])!;
    const { centre, radius, labelGap } = RADAR;
    const [up, right, down, left] = points;
    expect([up!.x, up!.y]).toEqual([centre, centre - radius]);
    expect(right!.x).toBeCloseTo(centre + radius * 0.5);
    expect(right!.y).toBeCloseTo(centre);
    expect(down!.y).toBeCloseTo(centre + radius * 0.4);
    expect(left!.x).toBeCloseTo(centre - radius * 0.2);
    expect(up!.labelY).toBeCloseTo(centre - radius - labelGap);
    expect(points.map((p) => p.anchor)).toEqual(['middle', 'start', 'middle', 'end']);
  });

  it('never lets the birth progress pass 90 nor the caption run past the fifth stage', () => {
    let progress = 0;
    const captions = new Set<string>();
    for (let i = 0; i < 50; i++) {
      progress = nextBirthProgress(progress);
      captions.add(birthCaption(progress));
    }
    expect(progress).toBe(90);
    expect(birthCaption(100)).toBe('birth_stageOath');
    expect(birthCaption(0)).toBe('birth_stageIdentity');
    expect(captions.size).toBe(5);
  });

  it('prints times as the views do', () => {
    const when = new Date(2026, 0, 5, 7, 3).toISOString();
    expect(hourMinute(when)).toBe('07:03');
    expect(hourMinute('garbage')).toBe('--:--');
    expect(monthDayTime(when)).toBe('01/05 07:03');
    expect(monthDayTime('garbage')).toBe('garbage');
  });

  it('reads domain risks from numbers, words and objects, highest first', () => {
    const rows = domainRiskRows({ coding: 'HIGH', math: { score: 0.45 }, status: 'ok', chat: 'n/a' });
    expect(rows.map((r) => [r.domain, riskPercent(r.risk), riskLevel(r.risk)])).toEqual([
      ['coding', 80, 'high'],
      ['math', 45, 'medium'],
      ['chat', 0, 'low'],
    ]);
    expect([riskLevel(0.7), riskLevel(0.39), riskPercent(NaN), riskPercent(3)]).toEqual([
      'high',
      'low',
      0,
      100,
    ]);
  });

  it('accepts an image of exactly 20 MiB and refuses one byte more', () => {
    expect(imageAccepted(MAX_VISION_IMAGE_BYTES)).toBe(true);
    expect(imageAccepted(20 * 1024 * 1024 + 1)).toBe(false);
  });

  it('draws a dimension from its level object or from its own members', () => {
    const nested = dimensionFigures({ level: { level: 3, progress: 0, level_name: '?' } });
    expect([nested.corner, nested.bar, nested.faded, nested.caption]).toEqual(['Lv.3', 60, true, 'Lv.3']);
    const flat = dimensionFigures({ level: 2, progress: 0.456, level_name: 'apprentice' });
    expect([flat.corner, flat.bar, flat.faded, flat.caption]).toEqual(['46%', 46, false, 'Lv.2 apprentice']);
    expect(dimensionFigures({ level: 'x', progress: null }).caption).toBe('Lv.0');
  });

  it('prefixes a history entry with its dimension only when it is one of the five', () => {
    expect(historyText({ dimension: 'capability', event_type: 'skill_gain' })).toMatch(/^\[.+\] skill_gain$/);
    expect(historyText({ dimension: 'empathy', event: 'grew' })).toBe('grew');
  });
});
