// The conversation header's audio and video call buttons, enabled only while no call runs.
import { Phone, Video } from "lucide-react";
import { useOptionalCall } from "../calls/CallProvider";
import { useI18n } from "../i18n";

export function CallButtons({ conversation }: { conversation: string }) {
  const calls = useOptionalCall();
  const { t } = useI18n();
  if (!calls) return null;
  const idle = calls.call.phase === "idle";
  return (
    <>
      <button type="button" className="round-button head-call" aria-label={t("call.audio")} title={t("call.audio")} disabled={!idle} onClick={() => calls.start(conversation, false)}>
        <Phone size={18} />
      </button>
      <button type="button" className="round-button head-call" aria-label={t("call.video")} title={t("call.video")} disabled={!idle} onClick={() => calls.start(conversation, true)}>
        <Video size={18} />
      </button>
    </>
  );
}
