import { orbColors, type Rgb } from './palette';
import {
  glowOf,
  icosphere,
  modeParams,
  project,
  rotate,
  sceneRings,
  scenePoints,
  CAMERA_DISTANCE,
  PROJECTION,
  type Mat3,
  type SceneInput,
} from './orbScene';

// Draws one frame of the 3D orb on a canvas: WebGL 2, else WebGL, else a 2D
// canvas with gradients. The caller owns the frame loop.

export type Backend = 'webgl2' | 'webgl' | 'canvas2d';

export interface FrameInput extends SceneInput {
  /** seconds */
  time: number;
  particleTime: number;
  rotation: Mat3;
  voice: number;
  voiceDiagonal: boolean;
  glow: boolean;
  /** model-space point of the last click and seconds since; age < 0 when none */
  ripplePoint: [number, number, number];
  rippleAge: number;
}

export interface OrbBackend {
  kind: Backend;
  draw(frame: FrameInput): void;
  /** True once the GPU context is gone, which is before the page hears of it. */
  isLost(): boolean;
  /** Frees the GPU objects (not the context). */
  dispose(): void;
}

const NOISE = `
vec3 mod289(vec3 x){return x-floor(x*(1.0/289.0))*289.0;}
vec4 mod289(vec4 x){return x-floor(x*(1.0/289.0))*289.0;}
vec4 permute(vec4 x){return mod289(((x*34.0)+1.0)*x);}
vec4 taylorInvSqrt(vec4 r){return 1.79284291400159-0.85373472095314*r;}
float snoise(vec3 v){
  const vec2 C=vec2(1.0/6.0,1.0/3.0);
  const vec4 D=vec4(0.0,0.5,1.0,2.0);
  vec3 i=floor(v+dot(v,C.yyy));
  vec3 x0=v-i+dot(i,C.xxx);
  vec3 g=step(x0.yzx,x0.xyz);
  vec3 l=1.0-g;
  vec3 i1=min(g.xyz,l.zxy);
  vec3 i2=max(g.xyz,l.zxy);
  vec3 x1=x0-i1+C.xxx;
  vec3 x2=x0-i2+C.yyy;
  vec3 x3=x0-D.yyy;
  i=mod289(i);
  vec4 p=permute(permute(permute(i.z+vec4(0.0,i1.z,i2.z,1.0))+i.y+vec4(0.0,i1.y,i2.y,1.0))+i.x+vec4(0.0,i1.x,i2.x,1.0));
  float n_=0.142857142857;
  vec3 ns=n_*D.wyz-D.xzx;
  vec4 j=p-49.0*floor(p*ns.z*ns.z);
  vec4 x_=floor(j*ns.z);
  vec4 y_=floor(j-7.0*x_);
  vec4 x=x_*ns.x+ns.yyyy;
  vec4 y=y_*ns.x+ns.yyyy;
  vec4 h=1.0-abs(x)-abs(y);
  vec4 b0=vec4(x.xy,y.xy);
  vec4 b1=vec4(x.zw,y.zw);
  vec4 s0=floor(b0)*2.0+1.0;
  vec4 s1=floor(b1)*2.0+1.0;
  vec4 sh=-step(h,vec4(0.0));
  vec4 a0=b0.xzyw+s0.xzyw*sh.xxyy;
  vec4 a1=b1.xzyw+s1.xzyw*sh.zzww;
  vec3 p0=vec3(a0.xy,h.x);
  vec3 p1=vec3(a0.zw,h.y);
  vec3 p2=vec3(a1.xy,h.z);
  vec3 p3=vec3(a1.zw,h.w);
  vec4 norm=taylorInvSqrt(vec4(dot(p0,p0),dot(p1,p1),dot(p2,p2),dot(p3,p3)));
  p0*=norm.x;p1*=norm.y;p2*=norm.z;p3*=norm.w;
  vec4 m=max(0.6-vec4(dot(x0,x0),dot(x1,x1),dot(x2,x2),dot(x3,x3)),0.0);
  m=m*m;
  return 42.0*dot(m*m,vec4(dot(p0,x0),dot(p1,x1),dot(p2,x2),dot(p3,x3)));
}`;

const SPHERE_VS = `
attribute vec3 aPos;
uniform mat3 uRot;
uniform float uTime,uPulse,uTurb,uArousal,uEnergy,uVoice,uVoiceDiag,uRippleAge;
uniform vec3 uRipplePos;
varying vec3 vN;varying vec3 vP;varying float vField;varying float vRipple;
${NOISE}
void main(){
  vec3 n=normalize(aPos);
  float field=snoise(n*2.5+vec3(uTime*0.21,uTime*0.13,-uTime*0.17));
  float ripple=0.0;
  if(uRippleAge>=0.0){
    float d=distance(n,uRipplePos);
    float front=uRippleAge*2.2;
    ripple=exp(-uRippleAge*2.2)*sin(d*16.0-uRippleAge*14.0)*(1.0-smoothstep(front,front+0.6,d));
  }
  float h=uVoiceDiag>0.5?(n.x+n.y)*0.70710678:n.y;
  float disp=field*(0.032+0.09*uTurb+0.035*uArousal)+sin(2.0*uTime*uPulse)*0.018*uEnergy
    +ripple*0.075+uVoice*(0.055+0.035*sin(20.0*h-14.0*uTime));
  vec3 p=uRot*(n*(1.0+disp));
  vN=uRot*n;vP=p;vField=field;vRipple=ripple;
  float w=${CAMERA_DISTANCE.toFixed(2)}-p.z;
  gl_Position=vec4(p.xy*${PROJECTION.toFixed(2)}/w,-p.z*0.25,1.0);
}`;

const SPHERE_FS = `
precision mediump float;
uniform vec3 uBase,uCore,uRim;
uniform float uShadeEnergy,uShadeTime,uFlash;
varying vec3 vN;varying vec3 vP;varying float vField;varying float vRipple;
void main(){
  vec3 N=normalize(vN);
  vec3 V=vec3(0.0,0.0,1.0);
  vec3 L=normalize(vec3(-0.45,0.6,0.75));
  float ndv=max(dot(N,V),0.0);
  float diffuse=0.35+0.65*max(dot(N,L),0.0);
  float bands=0.5+0.5*sin(vP.y*9.0+vField*5.0+uShadeTime*1.4);
  float scatter=pow(ndv,3.0);
  float fresnel=pow(1.0-ndv,2.5);
  vec3 col=uBase*diffuse+uCore*(0.55*bands+scatter)*(0.16+0.25*uShadeEnergy)+uRim*fresnel*1.1;
  col+=vec3(pow(max(dot(N,normalize(L+V)),0.0),48.0)*0.55);
  col+=vec3(max(vRipple,0.0)*uFlash*1.4);
  gl_FragColor=vec4(min(col,vec3(1.0)),1.0);
}`;

const GLOW_VS = `
attribute vec2 aPos;
varying vec2 vUv;
void main(){vUv=aPos;gl_Position=vec4(aPos,0.999,1.0);}`;

const GLOW_FS = `
precision mediump float;
uniform vec3 uColor;uniform float uSize,uAlpha;
varying vec2 vUv;
void main(){
  float d=length(vUv)/uSize;
  float a=uAlpha*pow(max(1.0-d,0.0),2.0);
  gl_FragColor=vec4(uColor*a,a);
}`;

const PRIM_VS = `
attribute vec3 aPos;attribute vec4 aColor;attribute float aSize;
uniform mat3 uRot;uniform float uScale;
varying vec4 vColor;
void main(){
  vec3 p=uRot*aPos;
  float w=${CAMERA_DISTANCE.toFixed(2)}-p.z;
  gl_Position=vec4(p.xy*${PROJECTION.toFixed(2)}/w,-p.z*0.25,1.0);
  gl_PointSize=aSize*uScale*(${CAMERA_DISTANCE.toFixed(2)}/w);
  vColor=aColor;
}`;

const PRIM_FS = `
precision mediump float;
uniform float uPoints;
varying vec4 vColor;
void main(){
  float a=vColor.a;
  if(uPoints>0.5){float d=length(gl_PointCoord-0.5)*2.0;a*=max(1.0-d*d,0.0);}
  gl_FragColor=vec4(vColor.rgb*a,a);
}`;

const FLOATS_PER_VERTEX = 8;

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error('shader not created');
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS) && !gl.isContextLost()) {
    const log = gl.getShaderInfoLog(shader);
    gl.deleteShader(shader);
    throw new Error(log ?? 'shader failed');
  }
  return shader;
}

function program(gl: WebGLRenderingContext, vs: string, fs: string): WebGLProgram {
  const p = gl.createProgram();
  if (!p) throw new Error('program not created');
  const shaders: WebGLShader[] = [];
  try {
    shaders.push(compile(gl, gl.VERTEX_SHADER, vs));
    shaders.push(compile(gl, gl.FRAGMENT_SHADER, fs));
    for (const shader of shaders) gl.attachShader(p, shader);
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS) && !gl.isContextLost()) {
      throw new Error(gl.getProgramInfoLog(p) ?? 'link failed');
    }
  } catch (err) {
    gl.deleteProgram(p);
    throw err;
  } finally {
    // A linked program keeps its code; the shader objects are no longer needed.
    for (const shader of shaders) {
      gl.detachShader(p, shader);
      gl.deleteShader(shader);
    }
  }
  return p;
}

const rgb01 = (c: Rgb): [number, number, number] => [c[0] / 255, c[1] / 255, c[2] / 255];

export function createGlBackend(
  gl: WebGLRenderingContext,
  kind: 'webgl2' | 'webgl',
  pixelSize: number,
): OrbBackend {
  const sphere = program(gl, SPHERE_VS, SPHERE_FS);
  const glow = program(gl, GLOW_VS, GLOW_FS);
  const prims = program(gl, PRIM_VS, PRIM_FS);
  const mesh = icosphere(3);
  const sphereBuf = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, sphereBuf);
  gl.bufferData(gl.ARRAY_BUFFER, mesh.positions, gl.STATIC_DRAW);
  const indexBuf = gl.createBuffer();
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, indexBuf);
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, mesh.indices, gl.STATIC_DRAW);
  const quadBuf = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, quadBuf);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  const primBuf = gl.createBuffer();
  const primData = new Float32Array(512 * FLOATS_PER_VERTEX);

  const u = (p: WebGLProgram, names: string[]) =>
    Object.fromEntries(names.map((n) => [n, gl.getUniformLocation(p, n)])) as Record<
      string,
      WebGLUniformLocation | null
    >;
  const su = u(sphere, [
    'uRot',
    'uTime',
    'uPulse',
    'uTurb',
    'uArousal',
    'uEnergy',
    'uVoice',
    'uVoiceDiag',
    'uRippleAge',
    'uRipplePos',
    'uBase',
    'uCore',
    'uRim',
    'uFlash',
    'uShadeEnergy',
    'uShadeTime',
  ]);
  const gu = u(glow, ['uColor', 'uSize', 'uAlpha']);
  const pu = u(prims, ['uRot', 'uScale', 'uPoints']);
  const sphereAttr = gl.getAttribLocation(sphere, 'aPos');
  const glowAttr = gl.getAttribLocation(glow, 'aPos');
  const primPos = gl.getAttribLocation(prims, 'aPos');
  const primColor = gl.getAttribLocation(prims, 'aColor');
  const primSize = gl.getAttribLocation(prims, 'aSize');

  const rotation = new Float32Array(9);

  function drawPrims(count: number, mode: number, points: boolean, from: number) {
    gl.uniform1f(pu.uPoints, points ? 1 : 0);
    gl.drawArrays(mode, from, count);
  }

  return {
    kind,
    isLost: () => gl.isContextLost(),
    draw(f) {
      const { base, core, rim } = orbColors(f.tone);
      const params = modeParams(f.mode);
      const m = f.rotation;
      // column-major for GLSL
      rotation.set([m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]]);
      gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
      gl.clearColor(0, 0, 0, 0);
      gl.clearDepth(1);
      gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);

      if (f.glow) {
        const g = glowOf(f.mode, f.energy, f.voice, f.time);
        gl.disable(gl.DEPTH_TEST);
        gl.useProgram(glow);
        gl.bindBuffer(gl.ARRAY_BUFFER, quadBuf);
        gl.enableVertexAttribArray(glowAttr);
        gl.vertexAttribPointer(glowAttr, 2, gl.FLOAT, false, 0, 0);
        gl.uniform3fv(gu.uColor, rgb01(base));
        gl.uniform1f(gu.uSize, g.size);
        gl.uniform1f(gu.uAlpha, g.alpha);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        gl.disableVertexAttribArray(glowAttr);
      }

      gl.enable(gl.DEPTH_TEST);
      gl.depthFunc(gl.LEQUAL);
      gl.depthMask(true);
      gl.useProgram(sphere);
      gl.bindBuffer(gl.ARRAY_BUFFER, sphereBuf);
      gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, indexBuf);
      gl.enableVertexAttribArray(sphereAttr);
      gl.vertexAttribPointer(sphereAttr, 3, gl.FLOAT, false, 0, 0);
      gl.uniformMatrix3fv(su.uRot, false, rotation);
      gl.uniform1f(su.uTime, f.time);
      gl.uniform1f(su.uPulse, params.pulse);
      gl.uniform1f(su.uTurb, params.turbulence);
      gl.uniform1f(su.uArousal, f.arousal);
      gl.uniform1f(su.uEnergy, f.energy);
      gl.uniform1f(su.uShadeEnergy, f.energy);
      gl.uniform1f(su.uShadeTime, f.time);
      gl.uniform1f(su.uVoice, f.voice);
      gl.uniform1f(su.uVoiceDiag, f.voiceDiagonal ? 1 : 0);
      gl.uniform1f(su.uRippleAge, f.rippleAge >= 0 && f.rippleAge < 3 ? f.rippleAge : -1);
      gl.uniform3fv(su.uRipplePos, f.ripplePoint);
      gl.uniform1f(su.uFlash, f.rippleAge >= 0 ? Math.max(0, 1 - f.rippleAge * 2.5) : 0);
      gl.uniform3fv(su.uBase, rgb01(base));
      gl.uniform3fv(su.uCore, rgb01(core));
      gl.uniform3fv(su.uRim, rgb01(rim));
      gl.drawElements(gl.TRIANGLES, mesh.indices.length, gl.UNSIGNED_SHORT, 0);
      gl.disableVertexAttribArray(sphereAttr);

      // rings and points: depth-tested against the sphere, not written
      let n = 0;
      const put = (x: number, y: number, z: number, c: Rgb, a: number, size: number) => {
        if (n >= 512) return;
        primData.set([x, y, z, c[0] / 255, c[1] / 255, c[2] / 255, a, size], n * FLOATS_PER_VERTEX);
        n += 1;
      };
      const rings = sceneRings(f, f.time, f.particleTime);
      const ringStarts: Array<[number, number]> = [];
      for (const ring of rings) {
        const start = n;
        for (const [x, y, z, a] of ring.points) put(x, y, z, ring.colour, a, 1);
        ringStarts.push([start, n - start]);
      }
      const pointStart = n;
      for (const p of scenePoints(f, f.particleTime)) put(p.x, p.y, p.z, p.colour, p.alpha, p.size);
      const pointCount = n - pointStart;

      gl.depthMask(false);
      gl.useProgram(prims);
      gl.bindBuffer(gl.ARRAY_BUFFER, primBuf);
      gl.bufferData(gl.ARRAY_BUFFER, primData.subarray(0, n * FLOATS_PER_VERTEX), gl.DYNAMIC_DRAW);
      const stride = FLOATS_PER_VERTEX * 4;
      gl.enableVertexAttribArray(primPos);
      gl.vertexAttribPointer(primPos, 3, gl.FLOAT, false, stride, 0);
      gl.enableVertexAttribArray(primColor);
      gl.vertexAttribPointer(primColor, 4, gl.FLOAT, false, stride, 12);
      gl.enableVertexAttribArray(primSize);
      gl.vertexAttribPointer(primSize, 1, gl.FLOAT, false, stride, 28);
      gl.uniformMatrix3fv(pu.uRot, false, rotation);
      gl.uniform1f(pu.uScale, pixelSize);
      for (const [start, count] of ringStarts) drawPrims(count, gl.LINE_STRIP, false, start);
      drawPrims(pointCount, gl.POINTS, true, pointStart);
      gl.disableVertexAttribArray(primPos);
      gl.disableVertexAttribArray(primColor);
      gl.disableVertexAttribArray(primSize);
      gl.depthMask(true);
    },
    dispose() {
      if (gl.isContextLost()) return;
      for (const b of [sphereBuf, indexBuf, quadBuf, primBuf]) gl.deleteBuffer(b);
      for (const p of [sphere, glow, prims]) gl.deleteProgram(p);
      // Hand the context back now: browsers keep only a few alive per page.
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    },
  };
}

const css = (c: Rgb, a = 1) => `rgba(${c[0]},${c[1]},${c[2]},${a})`;

export function createCanvasBackend(ctx: CanvasRenderingContext2D, pixelSize: number): OrbBackend {
  return {
    kind: 'canvas2d',
    isLost: () => false,
    draw(f) {
      const { width, height } = ctx.canvas;
      const half = Math.min(width, height) / 2;
      const cx = width / 2;
      const cy = height / 2;
      const toPx = (x: number, y: number) => [cx + x * half, cy - y * half] as const;
      const { base, core, rim } = orbColors(f.tone);
      const params = modeParams(f.mode);
      ctx.clearRect(0, 0, width, height);

      if (f.glow) {
        const g = glowOf(f.mode, f.energy, f.voice, f.time);
        const gradient = ctx.createRadialGradient(cx, cy, 0, cx, cy, g.size * half);
        gradient.addColorStop(0, css(base, g.alpha));
        gradient.addColorStop(0.5, css(base, g.alpha * 0.25));
        gradient.addColorStop(1, css(base, 0));
        ctx.fillStyle = gradient;
        ctx.fillRect(0, 0, width, height);
      }

      const rings = sceneRings(f, f.time, f.particleTime);
      const points = scenePoints(f, f.particleTime);
      const drawRings = (front: boolean) => {
        for (const ring of rings) {
          for (let k = 1; k < ring.points.length; k++) {
            const [x0, y0, z0] = rotate(
              f.rotation,
              ...(ring.points[k - 1].slice(0, 3) as [number, number, number]),
            );
            const [x1, y1, z1, a] = [
              ...rotate(f.rotation, ...(ring.points[k].slice(0, 3) as [number, number, number])),
              ring.points[k][3],
            ];
            if (z0 + z1 > 0 !== front) continue;
            const [px0, py0] = toPx(...project(x0, y0, z0));
            const [px1, py1] = toPx(...project(x1, y1, z1));
            ctx.strokeStyle = css(ring.colour, a);
            ctx.lineWidth = pixelSize;
            ctx.beginPath();
            ctx.moveTo(px0, py0);
            ctx.lineTo(px1, py1);
            ctx.stroke();
          }
        }
      };
      const drawPoints = (front: boolean) => {
        for (const p of points) {
          const [x, y, z] = rotate(f.rotation, p.x, p.y, p.z);
          if (z > 0 !== front) continue;
          const [px, py] = toPx(...project(x, y, z));
          ctx.fillStyle = css(p.colour, p.alpha);
          ctx.beginPath();
          ctx.arc(px, py, (p.size * pixelSize * CAMERA_DISTANCE) / (CAMERA_DISTANCE - z) / 2, 0, Math.PI * 2);
          ctx.fill();
        }
      };
      drawRings(false);
      drawPoints(false);

      const pulse = 1 + Math.sin(2 * f.time * params.pulse) * 0.018 * f.energy + f.voice * 0.06;
      const r = (PROJECTION / CAMERA_DISTANCE) * half * pulse;
      const body = ctx.createRadialGradient(cx - r * 0.3, cy - r * 0.35, r * 0.05, cx, cy, r);
      body.addColorStop(0, css(core));
      body.addColorStop(0.25 + 0.1 * f.energy, css(base));
      body.addColorStop(0.8, css(base));
      body.addColorStop(1, css(rim));
      ctx.fillStyle = body;
      ctx.beginPath();
      ctx.arc(cx, cy, r, 0, Math.PI * 2);
      ctx.fill();
      if (f.rippleAge >= 0 && f.rippleAge < 1.2) {
        const [rx, ry, rz] = rotate(f.rotation, ...f.ripplePoint);
        if (rz > 0) {
          const [px, py] = toPx(...project(rx, ry, rz));
          ctx.strokeStyle = `rgba(255,255,255,${(1 - f.rippleAge / 1.2).toFixed(3)})`;
          ctx.lineWidth = 2 * pixelSize;
          ctx.beginPath();
          ctx.arc(px, py, r * f.rippleAge * 0.8, 0, Math.PI * 2);
          ctx.stroke();
        }
      }
      drawRings(true);
      drawPoints(true);
    },
    dispose() {},
  };
}
