// Opening the library from anywhere in the frame (the side bar's button, the main menu's entry).
import { useEffect, useState } from "react";
import { LibraryDialog, type LibrarySegment } from "./Library";

const EVENT = "quorvelle:library";

export function openLibrary(segment: LibrarySegment = "saved") {
  window.dispatchEvent(new CustomEvent<LibrarySegment>(EVENT, { detail: segment }));
}

export function LibraryHost() {
  const [segment, setSegment] = useState<LibrarySegment | null>(null);
  useEffect(() => {
    const open = (e: Event) => setSegment((e as CustomEvent<LibrarySegment>).detail);
    window.addEventListener(EVENT, open);
    return () => window.removeEventListener(EVENT, open);
  }, []);
  return segment ? <LibraryDialog start={segment} close={() => setSegment(null)} /> : null;
}
