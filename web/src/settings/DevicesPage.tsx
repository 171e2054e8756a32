// The devices page: the link approval form, the account's devices with rename and revoke, and
// the account's history.
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { LinkApproveForm } from "../auth/DeviceLink";
import { formatDate, useI18n } from "../i18n";

export const MAX_DEVICE_NAME = 64;

export interface Device {
  id: string;
  name: string;
  platform: string;
  current: boolean;
  last_seen_at: number;
}

export interface AccountEvent {
  kind: string;
  device_name?: string | null;
  at: number;
}

export function platformIcon(platform: string): "phone" | "laptop" | "desktop" {
  if (platform === "android" || platform === "ios") return "phone";
  if (platform === "macos") return "laptop";
  return "desktop";
}

const ICONS = {
  phone: "M7 2h10a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm0 3v13h10V5zm5 14.2a1 1 0 1 0 0 .1z",
  laptop: "M4 5h16v10H4zm-2 12h20v2H2z",
  desktop: "M3 4h18v12H3zm6 14h6v2H9z",
};

function PlatformIcon({ platform }: { platform: string }) {
  const kind = platformIcon(platform);
  return (
    <svg className="device-icon" width="22" height="22" viewBox="0 0 24 24" aria-hidden="true" data-icon={kind}>
      <path fill="currentColor" d={ICONS[kind]} />
    </svg>
  );
}

type Pending = { kind: "revoke"; device: Device } | { kind: "others" } | null;

export function DevicesPage() {
  const { t, locale } = useI18n();
  const { run, busy, error } = useAction();
  const [devices, setDevices] = useState<Device[]>([]);
  const [events, setEvents] = useState<AccountEvent[] | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [pending, setPending] = useState<Pending>(null);

  const reload = useCallback(async () => {
    const list = await run(() => api.devices());
    if (Array.isArray(list)) setDevices(list as Device[]);
    // The history stays hidden when it fails or is not a list.
    api.accountEvents().then(
      (reply) => setEvents(Array.isArray(reply) ? (reply as AccountEvent[]) : null),
      () => setEvents(null),
    );
  }, [run]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const rename = async (e: FormEvent) => {
    e.preventDefault();
    if (!renaming || !renaming.name.trim() || busy) return;
    const target = renaming;
    const done = await run(async () => {
      await api.renameDevice(target.id, target.name.trim());
      return true;
    });
    if (!done) return;
    setRenaming(null);
    await reload();
  };
  const confirm = async () => {
    const what = pending;
    if (!what) return;
    const done = await run(async () => {
      if (what.kind === "revoke") await api.revokeDevice(what.device.id);
      else await api.revokeOtherDevices();
      return true;
    });
    setPending(null);
    if (done) await reload();
  };
  const others = devices.some((d) => !d.current);
  return (
    <div className="settings-page" data-page="devices">
      <header>
        <h2>{t("devices.title")}</h2>
        <p>{t("devices.subtitle")}</p>
      </header>
      <LinkApproveForm onLinked={() => void reload()} />
      <ul className="device-list">
        {devices.map((d) => (
          <li key={d.id} className="device" data-device={d.id} data-current={d.current || undefined}>
            <PlatformIcon platform={d.platform} />
            {renaming?.id === d.id ? (
              <form className="device-rename" data-form="rename" onSubmit={(e) => void rename(e)}>
                <input
                  name="device-name"
                  aria-label={t("devices.name")}
                  maxLength={MAX_DEVICE_NAME}
                  value={renaming.name}
                  onChange={(e) => setRenaming({ id: d.id, name: e.target.value.slice(0, MAX_DEVICE_NAME) })}
                />
                <button type="button" className="button" onClick={() => setRenaming(null)}>
                  {t("security.cancel")}
                </button>
                <button type="submit" className="button primary" data-action="rename-save" disabled={busy || !renaming.name.trim()}>
                  {t("account.save")}
                </button>
              </form>
            ) : (
              <div className="device-text">
                <span className="device-name">{d.name}</span>
                {d.current && <span className="badge on">{t("devices.current")}</span>}
                <small className="hint">
                  {t("devices.lastSeen")} : {formatDate(locale, d.last_seen_at)}
                </small>
              </div>
            )}
            {renaming?.id !== d.id && (
              <div className="actions">
                <button type="button" className="button" data-action="rename" onClick={() => setRenaming({ id: d.id, name: d.name })}>
                  {t("devices.rename")}
                </button>
                {!d.current && (
                  <button type="button" className="button danger" data-action="revoke" onClick={() => setPending({ kind: "revoke", device: d })}>
                    {t("devices.revoke")}
                  </button>
                )}
              </div>
            )}
          </li>
        ))}
      </ul>
      {others && (
        <section className="panel" data-panel="others">
          <h3>{t("devices.others")}</h3>
          <p className="hint">{t("devices.othersHint")}</p>
          <button type="button" className="button danger" data-action="revoke-others" onClick={() => setPending({ kind: "others" })}>
            {t("devices.revokeOthers")}
          </button>
        </section>
      )}
      {pending && (
        <div className="confirm" role="alertdialog" data-confirm={pending.kind}>
          <h3>{pending.kind === "revoke" ? t("devices.revokeTitle", { name: pending.device.name }) : t("devices.revokeOthers")}</h3>
          <p>{pending.kind === "revoke" ? t("devices.revokeText") : t("devices.revokeOthersText")}</p>
          <div className="actions">
            <button type="button" className="button" onClick={() => setPending(null)}>
              {t("security.cancel")}
            </button>
            <button type="button" className="button danger" data-action="confirm" disabled={busy} onClick={() => void confirm()}>
              {pending.kind === "revoke" ? t("devices.revoke") : t("devices.revokeOthers")}
            </button>
          </div>
        </div>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {events && events.length > 0 && (
        <section className="panel" data-panel="history">
          <h3>{t("devices.history")}</h3>
          <ul className="history">
            {events.map((ev, i) => (
              <li key={i} data-event={ev.kind}>
                <span>{t(`devices.events.${ev.kind}`)}</span>
                {ev.device_name && <span className="hint"> · {ev.device_name}</span>}
                <small className="hint"> · {formatDate(locale, ev.at)}</small>
              </li>
            ))}
          </ul>
          <small className="hint">{t("devices.historyHint")}</small>
        </section>
      )}
    </div>
  );
}
