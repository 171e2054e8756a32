// The community context: the controller's state for the signed-in frame, kept current by the
// "communities" and "community" events.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { api } from "../api";
import { useEvent } from "../events";
import { CommunityController, type CommunityApi, type CommunityState } from "./controller";

export interface CommunityValue extends CommunityState {
  controller: CommunityController;
}

const CommunityContext = createContext<CommunityValue | null>(null);

export function CommunityProvider({ children, commands = api }: { children: ReactNode; commands?: CommunityApi }) {
  const [state, setState] = useState<CommunityState | null>(null);
  const [controller] = useState(() => new CommunityController(commands, (s) => setState(s)));
  useEvent("community", (payload) => void controller.onCommunity(payload));
  useEvent("communities", () => void controller.onCommunities());
  useEffect(() => {
    void controller.reloadList();
  }, [controller]);
  const value = useMemo(() => ({ ...(state ?? controller.state), controller }), [state, controller]);
  return <CommunityContext.Provider value={value}>{children}</CommunityContext.Provider>;
}

export function useCommunities(): CommunityValue {
  const value = useContext(CommunityContext);
  if (!value) throw new Error("useCommunities doit être utilisé dans <CommunityProvider>");
  return value;
}
