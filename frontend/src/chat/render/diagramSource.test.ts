import { describe, expect, it } from 'vitest';
import { diagramLoadsSomething } from './diagramSource';

describe('diagramLoadsSomething', () => {
  it.each([
    ['an image node', 'flowchart LR\n  A@{ img: "https://x.example/a.png", label: "p" } --> B'],
    ['a protocol-relative image node', 'flowchart LR\n  A@{ img: "//x.example/a.png" }'],
    ['a relative image node', "flowchart LR\n  A@{ img: 'a.png' }"],
    [
      'a participant icon',
      'sequenceDiagram\n  participant A\n  properties A: {"icon": "https://x.example/i.png"}',
    ],
    ['an escaped icon address', 'sequenceDiagram\n  properties A: {"icon": "\\u0068ttps:\\/\\/x"}'],
    ['image-set in a class', 'flowchart LR\n  classDef p mask-image:image-set("https://x/s.png" 1x)'],
    ['an escaped url( in a class', 'flowchart LR\n  classDef p background:\\75rl(https://x/e.png)'],
    ['url( in a style', 'flowchart LR\n  A --> B\n  style B fill:url(https://x/f.svg#g)'],
    ['a picture in math', 'flowchart LR\n  A["$$\\includegraphics{https://x/m.png}$$"]'],
  ])('refuses %s', (_, source) => {
    expect(diagramLoadsSomething(source)).toBe(true);
  });

  it.each([
    ['a plain flowchart', 'flowchart LR\n  A[Start] --> B{Choice}\n  click A href "https://docs.example/a"'],
    ['a font icon', 'flowchart LR\n  A@{ icon: "fa:user", form: "circle", label: "User" }'],
    [
      'a class style with colours',
      'flowchart LR\n  classDef hot fill:#f96,stroke:#333,stroke-width:2px\n  class A hot',
    ],
    ['a path in a label', 'flowchart LR\n  A["C:\\app\\data"] --> B["/usr/lib/x.so"]'],
    ['a sequence diagram', 'sequenceDiagram\n  Alice->>Bob: see https://example.com/a.png'],
  ])('draws %s', (_, source) => {
    expect(diagramLoadsSomething(source)).toBe(false);
  });
});
