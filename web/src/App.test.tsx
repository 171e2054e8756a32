import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { App, Shown } from "./App";

describe("the start page", () => {
  it("shows the splash until the answers arrive", () => {
    expect(renderToStaticMarkup(<App />)).toBe(
      '<div class="splash" role="status" aria-label="Chargement"><div class="splash-mark">Quorvelle</div></div>',
    );
  });

  // What the service or a peer sends is text: markup in it is shown, never made into elements.
  it.each([
    ["a reply", { ok: true, value: { note: '<img src=x onerror="alert(1)">' } } as const,
      '<dd id="a">{&quot;note&quot;:&quot;&lt;img src=x onerror=\\&quot;alert(1)\\&quot;&gt;&quot;}</dd>'],
    ["a text reply", { ok: true, value: "<b>signed_out</b>" } as const, '<dd id="a">&lt;b&gt;signed_out&lt;/b&gt;</dd>'],
    ["a missing field", { ok: true, value: undefined } as const, '<dd id="a">undefined</dd>'],
    ["a failure", { ok: false, code: "network", message: "<script>x</script>" } as const,
      '<dd id="a" class="error" data-code="network">&lt;script&gt;x&lt;/script&gt;</dd>'],
  ])("%s", (_name, answer, html) => {
    expect(renderToStaticMarkup(<Shown id="a" answer={answer} />)).toBe(html);
  });
});
