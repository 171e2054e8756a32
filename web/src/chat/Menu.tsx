// Popovers and menus: a press outside (but not on an open toggle) or Escape closes them; a
// popover near the window's bottom opens upwards; a menu at a point stays inside the window.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { menuPosition } from "./rules";

export function useDismiss(box: RefObject<HTMLElement | null>, open: boolean, close: () => void) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target || box.current?.contains(target)) return;
      if (target.closest?.('[aria-expanded="true"]')) return;
      closeRef.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      e.preventDefault();
      closeRef.current();
    };
    document.addEventListener("pointerdown", press);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", press);
      document.removeEventListener("keydown", key, true);
    };
  }, [open, box]);
}

export interface MenuItem {
  label: string;
  run: () => void;
  danger?: boolean;
}

// A menu: at a point (`at`), or under its toggle, upwards when it would come within 12 px of
// the window's bottom. Choosing an item closes the menu, then runs the item.
export function Menu({ items, close, at, label }: { items: MenuItem[]; close: () => void; at?: { x: number; y: number }; label?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [up, setUp] = useState(false);
  useDismiss(box, true, close);
  useLayoutEffect(() => {
    if (at || !box.current) return;
    const rect = box.current.getBoundingClientRect();
    if (rect.bottom > window.innerHeight - 12) setUp(true);
  }, [at]);
  const style = at ? { position: "fixed" as const, ...menuPosition(at.x, at.y, items.length, window.innerWidth, window.innerHeight) } : undefined;
  return (
    <div ref={box} className={`menu${up ? " menu-up" : ""}`} role="menu" aria-label={label} style={style}>
      {items.map((item) => (
        <button
          type="button"
          role="menuitem"
          key={item.label}
          className={item.danger ? "danger" : undefined}
          onClick={() => {
            close();
            item.run();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

export function Dialog({ title, close, children }: { title: string; close: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, true, close);
  return (
    <div className="dialog-backdrop">
      <div ref={box} className="dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}
