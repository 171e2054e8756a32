// Avatars and message attachments through the media cache: bytes from the core become object
// URLs; zero bytes mean the file is gone.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import { failureText } from "../action";
import { formatBytes, useI18n } from "../i18n";
import { formatDuration } from "../format";
import { mediaUrls } from "../media";
import { useChat } from "../chat";

export interface AttachmentInfo {
  kind: "file" | "image" | "video" | "voice";
  name: string;
  mime: string;
  size: number;
  width?: number | null;
  height?: number | null;
  duration_ms?: number | null;
  waveform?: number[] | null;
  thumbnail?: string | null;
}

// A person's picture (account and image id), else the first letter of the name.
export function Avatar({ account, image, name, which = "avatar", large = false }: { account?: string | null; image?: string | null; name: string; which?: string; large?: boolean }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (account && image)
      mediaUrls.get(`${which}:${account}:${image}`, () => api.profileImage(account, which), "image/jpeg").then(
        (u) => live && setUrl(u),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [account, image, which]);
  const cls = `avatar${large ? " avatar-large" : ""}`;
  if (url) return <img className={cls} src={url} alt="" />;
  return (
    <span className={`${cls} avatar-empty`} aria-hidden="true">
      {name.trim().slice(0, 1).toUpperCase()}
    </span>
  );
}

function useAttachmentUrl(conversation: string, message: string, mime: string, wanted: boolean) {
  const [state, setState] = useState<{ url: string | null; gone: boolean }>({ url: null, gone: false });
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    mediaUrls.get(`att:${message}`, () => api.attachmentBytes(conversation, message), mime).then(
      (url) => live && setState({ url, gone: url === null }),
      () => live && setState({ url: null, gone: true }),
    );
    return () => {
      live = false;
    };
  }, [conversation, message, mime, wanted]);
  return state;
}

function SaveButton({ conversation, message }: { conversation: string; message: string }) {
  const { t } = useI18n();
  const [note, setNote] = useState<string | null>(null);
  const save = async () => {
    try {
      const path = await api.saveAttachment(conversation, message);
      setNote(`${t("media.saved")} ${String(path)}`);
    } catch (e) {
      void failureText(e);
      setNote(t("media.failed"));
    }
  };
  return (
    <>
      <button type="button" className="button att-save" onClick={() => void save()}>
        {t("media.download")}
      </button>
      {note && <span className="att-note">{note}</span>}
    </>
  );
}

function ratio(a: AttachmentInfo, fallback: string): string {
  return a.width && a.height ? `${a.width} / ${a.height}` : fallback;
}

function ImageAttachment({ conversation, message, a }: { conversation: string; message: string; a: AttachmentInfo }) {
  const { t } = useI18n();
  const { url, gone } = useAttachmentUrl(conversation, message, a.mime, true);
  const [viewer, setViewer] = useState(false);
  useEffect(() => {
    if (!viewer) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setViewer(false);
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [viewer]);
  if (gone) return <p className="att-gone">{t("media.failed")}</p>;
  return (
    <>
      <button type="button" className="att-image" style={{ aspectRatio: ratio(a, "4 / 3") }} onClick={() => url && setViewer(true)} aria-label={a.name}>
        {url ? (
          <img src={url} alt={a.name} />
        ) : a.thumbnail ? (
          <img className="att-thumb" src={`data:image/jpeg;base64,${a.thumbnail}`} alt="" />
        ) : null}
      </button>
      {viewer && url && (
        <div className="viewer" role="dialog" aria-label={a.name} onClick={(e) => e.target === e.currentTarget && setViewer(false)}>
          <div className="viewer-bar">
            <span className="viewer-name">{a.name}</span>
            <SaveButton conversation={conversation} message={message} />
            <button type="button" className="button" aria-label={t("chat.close")} onClick={() => setViewer(false)}>
              ×
            </button>
          </div>
          <img src={url} alt={a.name} />
        </div>
      )}
    </>
  );
}

function VideoAttachment({ conversation, message, a }: { conversation: string; message: string; a: AttachmentInfo }) {
  const { t } = useI18n();
  const [wanted, setWanted] = useState(false);
  const { url, gone } = useAttachmentUrl(conversation, message, a.mime, wanted);
  if (gone) return <p className="att-gone">{t("media.failed")}</p>;
  return (
    <div className="att-video" style={{ aspectRatio: ratio(a, "16 / 9") }}>
      {url ? (
        <video src={url} controls autoPlay />
      ) : (
        <button type="button" className="att-play" aria-label={t("media.play")} onClick={() => setWanted(true)}>
          ▶ {formatDuration(a.duration_ms ?? 0)}
        </button>
      )}
    </div>
  );
}

function VoiceAttachment({ conversation, message, a }: { conversation: string; message: string; a: AttachmentInfo }) {
  const { t } = useI18n();
  const [wanted, setWanted] = useState(false);
  const { url, gone } = useAttachmentUrl(conversation, message, a.mime, wanted);
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [started, setStarted] = useState(false);
  const [fraction, setFraction] = useState(0);
  const duration = a.duration_ms ?? 0;
  useEffect(() => {
    if (url && wanted && audio.current) void audio.current.play().catch(() => {});
  }, [url, wanted]);
  if (gone) return <p className="att-gone">{t("media.failed")}</p>;
  const bars = a.waveform?.length ? a.waveform : new Array<number>(48).fill(60);
  const toggle = () => {
    setStarted(true);
    if (!url) return setWanted(true);
    const el = audio.current;
    if (!el) return;
    if (el.paused) void el.play().catch(() => {});
    else el.pause();
  };
  const tick = () => {
    const el = audio.current;
    if (!el) return;
    const total = Number.isFinite(el.duration) && el.duration > 0 ? el.duration * 1000 : duration;
    setFraction(total > 0 ? Math.min(1, (el.currentTime * 1000) / total) : 0);
  };
  return (
    <div className="att-voice" data-bars={bars.length}>
      <button type="button" className="round-button" aria-label={playing ? t("media.pause") : t("media.play")} onClick={toggle}>
        {playing ? "❚❚" : "▶"}
      </button>
      <span className="voice-bars" aria-hidden="true">
        {bars.map((v, i) => (
          <span key={i} className={i / bars.length < fraction ? "bar bar-on" : "bar"} style={{ height: `${Math.max(12, (v / 255) * 100)}%` }} />
        ))}
      </span>
      <span className="voice-time">{formatDuration(playing || started ? fraction * duration : duration)}</span>
      {url && (
        <audio
          ref={audio}
          src={url}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onTimeUpdate={tick}
          onEnded={() => {
            setPlaying(false);
            setFraction(0);
            if (audio.current) audio.current.currentTime = 0;
          }}
        />
      )}
    </div>
  );
}

function FileAttachment({ conversation, message, a }: { conversation: string; message: string; a: AttachmentInfo }) {
  const { locale } = useI18n();
  return (
    <div className="att-file">
      <span className="att-icon" aria-hidden="true">
        📄
      </span>
      <span className="att-name">{a.name}</span>
      <span className="att-size">{formatBytes(locale, a.size)}</span>
      <SaveButton conversation={conversation} message={message} />
    </div>
  );
}

export function AttachmentBlock({ conversation, message, attachment }: { conversation: string; message: string; attachment: AttachmentInfo }) {
  const props = { conversation, message, a: attachment };
  switch (attachment.kind) {
    case "image":
      return <ImageAttachment {...props} />;
    case "video":
      return <VideoAttachment {...props} />;
    case "voice":
      return <VoiceAttachment {...props} />;
    default:
      return <FileAttachment {...props} />;
  }
}

// The object address of the user's own avatar, loaded through the media cache; null while it
// loads and when there is none.
export function useOwnAvatarUrl(): string | null {
  const { images } = useChat();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (images.avatar)
      mediaUrls.get(`own:avatar:${images.avatar}`, () => api.profileImage(null, "avatar"), "image/jpeg").then(
        (u) => live && setUrl(u),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [images.avatar]);
  return url;
}
