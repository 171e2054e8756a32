// The call screens in the frame's call overlay: the notice bar, the incoming-call dialog and the
// call window with its tiles and controls.
import { useEffect, useRef, useState } from "react";
import { useChat, type Conversation } from "../chat";
import { Avatar, useOwnAvatarUrl } from "../chat/media";
import { useInterval } from "../events";
import { useI18n } from "../i18n";
import { conversationTitle, personName, type ConversationLike } from "../names";
import { elapsed } from "./controller";
import { useCall } from "./CallProvider";
import type { MediaTrackView, ParticipantView } from "./room";
import "./calls.css";

function memberName(conversation: Conversation | undefined, account: string | null | undefined): string | null {
  if (!conversation || !account) return null;
  const like = conversation as ConversationLike;
  const member = (like.members ?? []).find((m) => m.profile?.account_id === account);
  const name = personName(member?.profile) || (like.peer?.account_id === account ? personName(like.peer) : "");
  return name || null;
}

// The picture of an account in a conversation: its member picture, else the direct peer's.
function pictureOf(conversation: Conversation | undefined, account: string | null | undefined): string | null {
  if (!conversation || !account) return null;
  const avatars = (conversation.member_avatars ?? {}) as Record<string, unknown>;
  const member = avatars[account];
  if (typeof member === "string") return member;
  const peer = conversation.peer?.account_id === account ? conversation.peer_avatar : null;
  return typeof peer === "string" ? peer : null;
}

// The number of tiles that the grid's layout class counts.
export function layoutCount(remotes: number): number {
  return Math.min(remotes + 1, 4);
}

export function CallOverlay() {
  const { call, notice, dismissNotice } = useCall();
  const { t } = useI18n();
  return (
    <>
      {call.phase === "idle" && notice && (
        <div className="call-notice" role="status">
          <span>{notice}</span>
          <button type="button" className="call-notice-close" onClick={dismissNotice}>
            {t("chat.close")}
          </button>
        </div>
      )}
      {call.phase === "incoming" && <IncomingDialog />}
      {(call.phase === "outgoing" || call.phase === "active") && <CallWindow />}
    </>
  );
}

function IncomingDialog() {
  const { call, accept, decline } = useCall();
  const { conversations } = useChat();
  const { t } = useI18n();
  const conversation = conversations.find((c) => c.id === call.conversation);
  const title = conversation ? conversationTitle(conversation as ConversationLike, t("groups.fallback")) : "";
  const caller = memberName(conversation, call.from) ?? title;
  const group = conversation?.kind === "group";
  return (
    <div className="call-dialog-backdrop">
      <div className="call-dialog" role="dialog" aria-modal="true" aria-label={caller}>
        <Avatar account={call.from} image={pictureOf(conversation, call.from)} name={caller} large />
        <h2 className="call-caller">{caller}</h2>
        <p className="call-what">
          {t(call.video ? "call.incomingVideo" : "call.incoming")}
          {group && ` · ${title}`}
        </p>
        <span className="call-badge">{t("call.quorvelle")}</span>
        <div className="call-dialog-actions">
          <button type="button" className="call-decline" onClick={decline}>
            {t("call.decline")}
          </button>
          <button type="button" className="call-accept" onClick={() => accept(false)}>
            {t("call.accept")}
          </button>
          {call.video && (
            <button type="button" className="call-accept" onClick={() => accept(true)}>
              {t("call.acceptVideo")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function useNow(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useInterval(() => on && setNow(Date.now()), 1_000);
  return now;
}

function CallWindow() {
  const { call, room, participants, hangup } = useCall();
  const { conversations } = useChat();
  const { t } = useI18n();
  const conversation = conversations.find((c) => c.id === call.conversation);
  const title = conversation ? conversationTitle(conversation as ConversationLike, t("groups.fallback")) : "";
  const now = useNow(call.startedAt !== null);
  const status = call.phase === "outgoing" ? t("call.ringing") : call.startedAt !== null ? elapsed(call.startedAt, now) : t("call.calling");
  const local = room?.local() ?? null;
  const remotes = room?.remotes() ?? [];
  // The member name of the account whose join named this identity, else "…".
  const nameOf = (identity: string) => memberName(conversation, participants[identity]) ?? "…";
  const [busy, setBusy] = useState(false);
  const toggle = (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    work()
      .catch(() => {})
      .finally(() => setBusy(false));
  };
  return (
    <div className="call-window" role="dialog" aria-label={title}>
      <header className="call-head">
        <span className="call-title">{title}</span>
        <span className="call-badge">{t("call.quorvelle")}</span>
        <span className="call-status">{status}</span>
      </header>
      <div className={`call-grid call-grid-${layoutCount(remotes.length)}`} data-tiles={layoutCount(remotes.length)}>
        <Tile name={t("call.you")} participant={local} self />
        {remotes.map((p) => (
          <Tile key={p.identity} name={nameOf(p.identity)} participant={p} account={participants[p.identity] ?? null} image={pictureOf(conversation, participants[p.identity])} />
        ))}
      </div>
      {remotes.length === 0 && <p className="call-waiting">{t("call.waiting")}</p>}
      {remotes.flatMap((p) => p.tracks.filter((tr) => tr.kind === "audio").map((tr, i) => <AudioOut key={`${p.identity}:${i}`} track={tr} />))}
      <div className="call-controls">
        <button type="button" disabled={!room} onClick={() => room && toggle(() => room.setMicrophone(!local?.microphoneOn))}>
          {t(local?.microphoneOn ? "call.mute" : "call.unmute")}
        </button>
        <button type="button" disabled={!room} onClick={() => room && toggle(() => room.setCamera(!local?.cameraOn))}>
          {t(local?.cameraOn ? "call.cameraOff" : "call.cameraOn")}
        </button>
        <button type="button" disabled={!room} onClick={() => room && toggle(() => room.setScreenShare(!local?.screenOn))}>
          {t(local?.screenOn ? "call.stopScreen" : "call.screen")}
        </button>
        <button type="button" className="call-hangup" onClick={hangup}>
          {t("call.hangup")}
        </button>
      </div>
    </div>
  );
}

function Tile({
  name,
  participant,
  self = false,
  account = null,
  image = null,
}: {
  name: string;
  participant: ParticipantView | null;
  self?: boolean;
  account?: string | null;
  image?: string | null;
}) {
  const video = participant?.tracks.find((tr) => tr.kind === "video" && !tr.muted) ?? null;
  return (
    <div className="call-tile" data-speaking={participant?.speaking ? "true" : undefined}>
      {video ? <VideoOut track={video} self={self} /> : self ? <OwnPicture name={name} /> : <Avatar account={account} image={image} name={name} large />}
      <span className="call-tile-name">
        {participant && !participant.microphoneOn && (
          <span className="call-mic-off" aria-hidden="true">
            🔇{" "}
          </span>
        )}
        {name}
      </span>
    </div>
  );
}

function OwnPicture({ name }: { name: string }) {
  const url = useOwnAvatarUrl();
  if (url) return <img className="avatar avatar-large" src={url} alt="" />;
  return <Avatar name={name} large />;
}

function useAttached<T extends HTMLMediaElement>(track: MediaTrackView) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    track.attach(element);
    return () => track.detach(element);
  }, [track]);
  return ref;
}

function VideoOut({ track, self }: { track: MediaTrackView; self: boolean }) {
  const ref = useAttached<HTMLVideoElement>(track);
  return <video ref={ref} className={self ? "call-video call-video-self" : "call-video"} autoPlay playsInline muted={self} />;
}

function AudioOut({ track }: { track: MediaTrackView }) {
  const ref = useAttached<HTMLAudioElement>(track);
  return <audio ref={ref} autoPlay hidden />;
}
