// The usage page: the account's figures on this device, the last 30 days, the hours and the most
// active conversations.
import { useEffect, useState } from "react";
import { api } from "../api";
import { failureText } from "../action";
import { useChat } from "../chat";
import { formatBytes, formatDay, formatNumber, useI18n } from "../i18n";
import { conversationTitle } from "../names";
import type { KnownConversation } from "../notify/rules";
import { DAY_SECONDS, lastThirtyDays, localDay, scaleOf, takeUsage, type UsageStats } from "./usage";

const pct = (value: number, scale: number) => `${Math.round((value / scale) * 1000) / 10}%`;

export function UsagePage() {
  const { t, locale } = useI18n();
  const { conversations } = useChat();
  const [stats, setStats] = useState<UsageStats | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.usage().then(
      (reply) => live && setStats(takeUsage(reply) ?? takeUsage({})),
      (e: unknown) => live && setFailure(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const header = (
    <header>
      <h2>{t("usage.title")}</h2>
      <p>{t("usage.subtitle")}</p>
    </header>
  );
  if (!stats)
    return (
      <div className="settings-page" data-page="usage">
        {header}
        {failure ? (
          <p className="form-error" role="alert">
            {failure}
          </p>
        ) : (
          <p role="status">{t("auth.loading")}</p>
        )}
      </div>
    );
  const now = new Date();
  const today = localDay(now.getTime() / 1000, -now.getTimezoneOffset() * 60);
  const days = lastThirtyDays(stats.days, today);
  const dayScale = scaleOf(days.map((d) => d.sent + d.received));
  const hourScale = scaleOf(stats.hours);
  const topScale = Math.max(1, stats.top[0]?.[1] ?? 1);
  const label = (day: number) => formatDay(locale, day * DAY_SECONDS * 1000);
  const figures: [string, string][] = [
    ["sent", formatNumber(locale, stats.sent)],
    ["received", formatNumber(locale, stats.received)],
    ["files", formatNumber(locale, stats.files)],
    ["volume", formatBytes(locale, stats.file_bytes)],
  ];
  return (
    <div className="settings-page" data-page="usage">
      {header}
      <div className="usage-figures">
        {figures.map(([key, value]) => (
          <div key={key} className="usage-figure" data-figure={key}>
            <strong>{value}</strong>
            <span>{t(`usage.${key}`)}</span>
          </div>
        ))}
      </div>
      <section className="panel" data-panel="days">
        <h3>{t("usage.days")}</h3>
        <div className="usage-chart usage-days">
          {days.map((d) => (
            <div key={d.day} className="usage-day" data-day={d.day} title={`${label(d.day)} · ${d.sent} / ${d.received}`}>
              <span className="bar bar-sent" style={{ height: pct(d.sent, dayScale) }} />
              <span className="bar bar-received" style={{ height: pct(d.received, dayScale) }} />
            </div>
          ))}
        </div>
        <div className="usage-axis">
          <span>{label(days[0].day)}</span>
          <span>{label(days[days.length - 1].day)}</span>
        </div>
        <div className="usage-legend">
          <span className="legend-sent">{t("usage.sent")}</span>
          <span className="legend-received">{t("usage.received")}</span>
        </div>
      </section>
      <section className="panel" data-panel="hours">
        <h3>{t("usage.hours")}</h3>
        <div className="usage-chart usage-hours">
          {stats.hours.map((count, h) => (
            <span
              key={h}
              className="bar"
              data-hour={h}
              title={`${String(h).padStart(2, "0")}:00 · ${count}`}
              style={{ height: pct(count, hourScale) }}
            />
          ))}
        </div>
        <div className="usage-axis">
          <span>00:00</span>
          <span>12:00</span>
          <span>23:00</span>
        </div>
      </section>
      {stats.top.length > 0 && (
        <section className="panel" data-panel="top">
          <h3>{t("usage.top")}</h3>
          <ul className="usage-top">
            {stats.top.map(([id, count]) => {
              const conv = conversations.find((c) => c.id === id);
              return (
                <li key={id} data-conversation={id}>
                  <span>{conv ? conversationTitle(conv as unknown as KnownConversation, t("groups.fallback")) : t("groups.fallback")}</span>
                  <span className="bar" style={{ width: pct(count, topScale) }} />
                  <span>{formatNumber(locale, count)}</span>
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </div>
  );
}
